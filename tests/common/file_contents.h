// The whole contents of a file as bytes, as the tests read their inputs and the programs' outputs.
#pragma once

#include <fstream>
#include <sstream>
#include <string>

// Empty when the file cannot be read (or is empty).
inline std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}
