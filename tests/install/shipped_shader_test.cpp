// Where the tools look for their default shaders: an install's share/intro/ beside its bin/, else
// the source tree's shader folder.
#include "shipped_shader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "temp_dir.h"

namespace {

struct Prefix {
    TempDir dir{"intro_prefix"};
    Prefix()
    {
        for (const char* folder : {"bin", "share", "share/intro"}) mkdir((dir / folder).c_str(), 0755);
        dir.file("bin/preview", "");
    }
};

}  // namespace

TEST(ShippedShader, AnInstalledToolTakesTheShareFoldersCopy)
{
    Prefix p;
    const std::string installed = p.dir.file("share/intro/intro.glsl", "// installed");
    EXPECT_EQ(headless::shipped_shader_path_for(p.dir / "bin/preview", "/src/shader", "intro.glsl"), installed);
}

TEST(ShippedShader, WithoutThatCopyTheSourceTreesShader)
{
    Prefix p;
    p.dir.file("share/intro/literal.glsl", "// another shader");
    mkdir((p.dir / "share/intro/intro.glsl").c_str(), 0755);  // not a regular file
    EXPECT_EQ(headless::shipped_shader_path_for(p.dir / "bin/preview", "/src/shader", "intro.glsl"),
              "/src/shader/intro.glsl");
    EXPECT_EQ(headless::shipped_shader_path_for("", "/src/shader", "intro.glsl"), "/src/shader/intro.glsl");
}

TEST(ShippedShader, TheRunningToolIsFoundThroughProc)
{
    // This test program lies in the build folder, which has no share/intro/.
    EXPECT_EQ(headless::shipped_shader_path("intro.glsl"), std::string(SOURCE_SHADER_DIR) + "/intro.glsl");
}
