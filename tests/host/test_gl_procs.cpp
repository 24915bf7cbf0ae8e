// The GL procedure table: its names and order, the resolving walk, and the version parse.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fakes.h"
#include "gl_procs.h"

namespace {

const std::vector<std::string> kExpectedNames = {
    "glProgramUniform1fv", "glNamedBufferDataEXT", "glGenBuffers", "glGenProgramPipelines", "glBindBuffer",
    "glBindBufferBase", "glBindProgramPipeline", "glTextureParameteriEXT", "glTextureImage2DEXT",
    "glCopyTextureSubImage2D", "glCreateShaderProgramv", "glUseProgramStages", "glDispatchCompute",
    "glMemoryBarrier", "glGenRenderbuffers", "glBindFramebuffer", "glGenFramebuffers", "glProgramUniform1i",
    "glNamedFramebufferRenderbufferEXT", "glNamedFramebufferTexture2DEXT", "glNamedRenderbufferStorageEXT",
    "glActiveTexture", "glMapNamedBufferEXT", "glUnmapNamedBufferEXT", "glDetachShader", "glDeleteShader",
    "glGetProgramiv", "glGetProgramInfoLog", "glGetShaderiv", "glGetShaderInfoLog", "glIsProgram",
    "glGetAttachedShaders", "glGetUniformLocation", "glUseProgram", "glCheckFramebufferStatus"};

class GlProcs : public testing::Test {
protected:
    void SetUp() override { fake_reset(); }
};

TEST_F(GlProcs, TableHoldsTheNamesInOrderBeforeResolution)
{
    ASSERT_EQ(static_cast<size_t>(GL_PROC_COUNT), kExpectedNames.size());
    for (int i = 0; i < GL_PROC_COUNT; ++i)
        EXPECT_EQ(static_cast<const char*>(g_gl_procs.procs[i]), kExpectedNames[i]) << "slot " << i;
    EXPECT_EQ(g_gl_procs.terminator, nullptr);
    EXPECT_FALSE(g_gl_procs.loaded);
    EXPECT_STREQ(static_cast<const char*>(g_gl_procs.procs[GL_PROC_glCreateShaderProgramv]), "glCreateShaderProgramv");
    EXPECT_STREQ(static_cast<const char*>(g_gl_procs.procs[GL_PROC_glUseProgram]), "glUseProgram");
}

TEST_F(GlProcs, NullEntryPointDoesNotEndTheWalk)
{
    // A driver without the EXT direct-state-access names.
    fake.missing_procs = {"glNamedBufferDataEXT", "glTextureParameteriEXT", "glTextureImage2DEXT",
                          "glNamedFramebufferRenderbufferEXT", "glNamedFramebufferTexture2DEXT",
                          "glNamedRenderbufferStorageEXT", "glMapNamedBufferEXT", "glUnmapNamedBufferEXT"};
    GlProcTable table = g_gl_procs;
    gl_load_procs(table);

    EXPECT_EQ(fake.proc_requests, kExpectedNames) << "every name is resolved once, in order";
    for (int i = 0; i < GL_PROC_COUNT; ++i) {
        if (fake.missing_procs.count(kExpectedNames[i]))
            EXPECT_EQ(table.procs[i], nullptr) << kExpectedNames[i];
        else
            EXPECT_EQ(table.procs[i], fake_proc_address(kExpectedNames[i])) << kExpectedNames[i];
    }
    EXPECT_TRUE(table.loaded);

    // A second call changes nothing, null slots included.
    const GlProcTable before = table;
    gl_load_procs(table);
    EXPECT_EQ(fake.proc_requests.size(), kExpectedNames.size());
    for (int i = 0; i < GL_PROC_COUNT; ++i) EXPECT_EQ(table.procs[i], before.procs[i]);
}

TEST_F(GlProcs, SlotWithoutNameEndsTheWalk)
{
    GlProcTable table = g_gl_procs;
    table.procs[3] = nullptr;
    gl_load_procs(table);
    EXPECT_EQ(fake.proc_requests, std::vector<std::string>(kExpectedNames.begin(), kExpectedNames.begin() + 3));
    EXPECT_STREQ(static_cast<const char*>(table.procs[4]), "glBindBuffer") << "slots after the end keep their names";
    EXPECT_TRUE(table.loaded);
}

TEST_F(GlProcs, WithoutContextEverySlotBecomesNull)
{
    for (const std::string& name : kExpectedNames) fake.missing_procs.insert(name);
    GlProcTable table = g_gl_procs;
    gl_load_procs(table);
    for (int i = 0; i < GL_PROC_COUNT; ++i) EXPECT_EQ(table.procs[i], nullptr);
    EXPECT_TRUE(table.loaded);
}

TEST(GlParseVersion, ReadsMajorAndMinor)
{
    struct Case {
        const char* text;
        bool ok;
        int major, minor;
    };
    const Case cases[] = {
        {"4.5 (Compatibility Profile) Mesa 22.3.6", true, 4, 5},
        {"4.6.0 NVIDIA 535.54", true, 4, 6},
        {"3.3", true, 3, 3},
        {"OpenGL ES 3.2 Mesa", false, 0, 0},
        {"", false, 0, 0},
        {nullptr, false, 0, 0},
    };
    for (const Case& c : cases) {
        int major = 0, minor = 0;
        EXPECT_EQ(gl_parse_version(c.text, &major, &minor), c.ok) << (c.text ? c.text : "(null)");
        if (c.ok) {
            EXPECT_EQ(major, c.major);
            EXPECT_EQ(minor, c.minor);
        }
    }
}

}  // namespace
