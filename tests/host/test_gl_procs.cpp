// The GL procedure table: the slots the host calls, the resolving walk, and the version parse.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fakes.h"
#include "gl_procs.h"

namespace {

// The names the table holds before resolution, in slot order.
std::vector<std::string> names_of(const GlProcTable& table)
{
    std::vector<std::string> names;
    for (int i = 0; i < GL_PROC_COUNT; ++i) names.push_back(static_cast<const char*>(table.procs[i]));
    return names;
}

// A slot index and the entry point's name it should hold.
struct Called {
    GlProc index;
    const char* name;
};
Called called_slot(GlProc index, const char* name)
{
    return {index, name};
}

class GlProcs : public testing::Test {
protected:
    void SetUp() override { fake_reset(); }
};

TEST_F(GlProcs, SlotsTheHostCallsResolveToTheirEntryPoints)
{
    // A slot index that drifted from its name would call the wrong function with the wrong arguments.
    // The name expected in a slot is the one its index carries (GL_PROC_<name>).
#define CALLED_SLOT(name) called_slot(GL_PROC_##name, #name)
    const Called called[] = {
        CALLED_SLOT(glCreateShaderProgramv), CALLED_SLOT(glGetProgramiv),     CALLED_SLOT(glGetProgramInfoLog),
        CALLED_SLOT(glGetShaderiv),          CALLED_SLOT(glGetShaderInfoLog), CALLED_SLOT(glIsProgram),
        CALLED_SLOT(glGetAttachedShaders),   CALLED_SLOT(glUseProgram),
    };
#undef CALLED_SLOT
    gl_load_procs(g_gl_procs);
    for (const Called& c : called) EXPECT_EQ(g_gl_procs.procs[c.index], fake_proc_address(c.name)) << c.name;
    EXPECT_EQ(g_gl_procs.terminator, nullptr);
}

TEST_F(GlProcs, NullEntryPointDoesNotEndTheWalk)
{
    // A driver without the EXT direct-state-access names (the table's eight names that end in EXT).
    GlProcTable table = g_gl_procs;
    const std::vector<std::string> names = names_of(table);
    const std::string ext = "EXT";
    for (const std::string& name : names)
        if (name.size() > ext.size() && name.compare(name.size() - ext.size(), ext.size(), ext) == 0)
            fake.missing_procs.insert(name);
    gl_load_procs(table);

    EXPECT_EQ(fake.proc_requests, names) << "every name is resolved once, in order";
    int nulls = 0;
    for (int i = 0; i < GL_PROC_COUNT; ++i) {
        const std::string& name = names[static_cast<size_t>(i)];
        if (fake.missing_procs.count(name)) {
            EXPECT_EQ(table.procs[i], nullptr) << name;
            ++nulls;
        } else {
            EXPECT_EQ(table.procs[i], fake_proc_address(name)) << name;
        }
    }
    EXPECT_EQ(nulls, 8);
    EXPECT_NE(table.procs[GL_PROC_glCheckFramebufferStatus], nullptr) << "the last slot is resolved too";
    EXPECT_TRUE(table.loaded);

    // A second call changes nothing, null slots included.
    const GlProcTable before = table;
    gl_load_procs(table);
    EXPECT_EQ(fake.proc_requests.size(), names.size());
    for (int i = 0; i < GL_PROC_COUNT; ++i) EXPECT_EQ(table.procs[i], before.procs[i]);
}

TEST_F(GlProcs, SlotWithoutNameEndsTheWalk)
{
    GlProcTable table = g_gl_procs;
    const std::vector<std::string> names = names_of(table);
    table.procs[3] = nullptr;
    gl_load_procs(table);
    EXPECT_EQ(fake.proc_requests, std::vector<std::string>(names.begin(), names.begin() + 3));
    EXPECT_EQ(table.procs[4], g_gl_procs.procs[4]) << "slots after the end keep their names";
    EXPECT_TRUE(table.loaded);
}

TEST_F(GlProcs, WithoutContextEverySlotBecomesNull)
{
    GlProcTable table = g_gl_procs;
    for (const std::string& name : names_of(table)) fake.missing_procs.insert(name);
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
