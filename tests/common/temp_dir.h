// A scratch folder for one test, removed with everything in it when the test is done.
#pragma once

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

struct TempDir {
    std::string path;

    // Under /tmp, named after prefix. open_to_all: a run under another user (a test of an
    // unreadable file) can reach into it.
    explicit TempDir(const char* prefix = "intro_test", bool open_to_all = false)
    {
        std::string pattern = std::string("/tmp/") + prefix + "_XXXXXX";
        if (mkdtemp(&pattern[0])) path = pattern;
        if (open_to_all && !path.empty()) chmod(path.c_str(), 0777);
    }
    ~TempDir()
    {
        if (!path.empty()) std::system(("rm -rf '" + path + "'").c_str());
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    std::string operator/(const std::string& name) const { return path + "/" + name; }

    // Writes bytes to the file name in the folder; its path.
    std::string file(const std::string& name, const std::string& bytes) const
    {
        const std::string p = *this / name;
        std::ofstream(p, std::ios::binary) << bytes;
        return p;
    }

    // The names in the folder, sorted ("." and ".." left out).
    std::vector<std::string> entries() const
    {
        std::vector<std::string> names;
        if (DIR* d = opendir(path.c_str())) {
            while (dirent* e = readdir(d))
                if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
            closedir(d);
        }
        std::sort(names.begin(), names.end());
        return names;
    }
};
