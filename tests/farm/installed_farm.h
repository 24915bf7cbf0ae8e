// An installation of the farm for a test, in the layout the install rules make: PREFIX/bin/farm.sh
// and PREFIX/bin/preview, PREFIX/libexec/intro/farm_ledger with farm_ssh.sh and farm_slurm.sh,
// PREFIX/share/intro/intro.glsl. The programs are this build's (linked); the scripts are copies of
// the source tree's, since farm.sh finds its installation from the folder it really is in.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>

// Makes the installation under prefix, with shader as its default one; "" when made, else what
// could not be made.
inline std::string make_installed_farm(const std::string& prefix, const std::string& farm_script,
                                       const std::string& preview, const std::string& ledger, const std::string& shader)
{
    for (const char* folder : {"", "/bin", "/libexec", "/libexec/intro", "/share", "/share/intro"})
        if (mkdir((prefix + folder).c_str(), 0755) != 0) return "cannot make " + prefix + folder;
    const std::string scripts = farm_script.substr(0, farm_script.rfind('/'));
    const struct {
        std::string from, to;
        mode_t mode;
    } copies[] = {{farm_script, "/bin/farm.sh", 0755},
                  {scripts + "/farm_ssh.sh", "/libexec/intro/farm_ssh.sh", 0755},
                  {scripts + "/farm_slurm.sh", "/libexec/intro/farm_slurm.sh", 0644},
                  {shader, "/share/intro/intro.glsl", 0644}};
    for (const auto& copy : copies) {
        std::ifstream in(copy.from, std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::ofstream out(prefix + copy.to, std::ios::binary);
        if (text.empty() || !(out << text) || !out.flush()) return "cannot copy " + copy.from;
        chmod((prefix + copy.to).c_str(), copy.mode);
    }
    if (symlink(preview.c_str(), (prefix + "/bin/preview").c_str()) != 0 ||
        symlink(ledger.c_str(), (prefix + "/libexec/intro/farm_ledger").c_str()) != 0)
        return "cannot link the programs into " + prefix;
    return "";
}
