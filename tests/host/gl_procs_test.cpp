// The GL procedure table: the slots the host calls, the resolving walk, and the version parse; the
// loader of the other entry points (frame/gl_entries.h), which holds none that the table has.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "fakes.h"
#include "frame/gl_entries.h"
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
        CALLED_SLOT(glCreateShaderProgramv),
        CALLED_SLOT(glGetProgramiv),
        CALLED_SLOT(glGetProgramInfoLog),
        CALLED_SLOT(glGetShaderiv),
        CALLED_SLOT(glGetShaderInfoLog),
        CALLED_SLOT(glIsProgram),
        CALLED_SLOT(glGetAttachedShaders),
        CALLED_SLOT(glUseProgram),
        CALLED_SLOT(glGetUniformLocation),
        CALLED_SLOT(glActiveTexture),
        CALLED_SLOT(glBindBuffer),
        CALLED_SLOT(glBindFramebuffer),
        CALLED_SLOT(glCheckFramebufferStatus),
        CALLED_SLOT(glGenFramebuffers),
        CALLED_SLOT(glGenRenderbuffers),
    };
#undef CALLED_SLOT
    gl_load_procs(g_gl_procs, platform_gl_proc);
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
    gl_load_procs(table, platform_gl_proc);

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
    gl_load_procs(table, platform_gl_proc);
    EXPECT_EQ(fake.proc_requests.size(), names.size());
    for (int i = 0; i < GL_PROC_COUNT; ++i) EXPECT_EQ(table.procs[i], before.procs[i]);
}

TEST_F(GlProcs, SlotWithoutNameEndsTheWalk)
{
    GlProcTable table = g_gl_procs;
    const std::vector<std::string> names = names_of(table);
    table.procs[3] = nullptr;
    gl_load_procs(table, platform_gl_proc);
    EXPECT_EQ(fake.proc_requests, std::vector<std::string>(names.begin(), names.begin() + 3));
    EXPECT_EQ(table.procs[4], g_gl_procs.procs[4]) << "slots after the end keep their names";
    EXPECT_TRUE(table.loaded);
}

TEST_F(GlProcs, WithoutContextEverySlotBecomesNull)
{
    GlProcTable table = g_gl_procs;
    for (const std::string& name : names_of(table)) fake.missing_procs.insert(name);
    gl_load_procs(table, platform_gl_proc);
    for (int i = 0; i < GL_PROC_COUNT; ++i) EXPECT_EQ(table.procs[i], nullptr);
    EXPECT_TRUE(table.loaded);
}

// The address held in a slot of g_gl_entries.
const void* entry_address(const void* slot)
{
    const void* address = nullptr;
    std::memcpy(&address, slot, sizeof address);
    return address;
}

const size_t ENTRY_COUNT = sizeof(GlEntries) / sizeof(void*);

// A lookup that hands every name an address of its own (the fakes share some), in order of request.
std::vector<std::string> looked_up;
char distinct_addresses[64];
void* distinct_lookup(const char* name)
{
    for (size_t i = 0; i < looked_up.size(); ++i)
        if (looked_up[i] == name) return &distinct_addresses[i];
    looked_up.push_back(name);
    return &distinct_addresses[looked_up.size() - 1];
}

TEST_F(GlProcs, LoaderFillsEverySlotWithItsOwnEntryPoint)
{
    looked_up.clear();
    EXPECT_EQ(gl_entries_load(distinct_lookup), nullptr);
    ASSERT_EQ(looked_up.size(), ENTRY_COUNT) << "one name per slot, none twice";
    std::set<const void*> addresses;
    for (size_t i = 0; i < ENTRY_COUNT; ++i)
        addresses.insert(entry_address(reinterpret_cast<const char*>(&g_gl_entries) + i * sizeof(void*)));
    EXPECT_EQ(addresses.size(), ENTRY_COUNT) << "every slot holds an entry point of its own";
    EXPECT_EQ(addresses.count(nullptr), 0u);

    // Slots the host's fakes act on: a slot that holds another entry point calls it with the wrong
    // arguments.
    EXPECT_EQ(gl_entries_load(platform_gl_proc), nullptr);
    const struct {
        const void* slot;
        const char* name;
    } called[] = {
        {&g_gl_entries.Uniform2i, "glUniform2i"},
        {&g_gl_entries.DeleteProgram, "glDeleteProgram"},
        {&g_gl_entries.BlitFramebuffer, "glBlitFramebuffer"},
        {&g_gl_entries.RenderbufferStorage, "glRenderbufferStorage"},
    };
    for (const auto& c : called) {
        EXPECT_EQ(entry_address(c.slot), fake_proc_address(c.name)) << c.name;
        EXPECT_EQ(gl_entry_missing(c.slot), nullptr) << c.name;
    }
}

TEST_F(GlProcs, EachEntryPointIsInOneTableOnly)
{
    // An entry point in both tables would be called through two loaders; the procedure table keeps
    // its slots, the loader's table holds only what it lacks.
    looked_up.clear();
    gl_entries_load(distinct_lookup);
    ASSERT_EQ(looked_up.size(), ENTRY_COUNT);
    for (int i = 0; i < GL_PROC_COUNT; ++i) {
        const std::string name = gl_proc_name(static_cast<GlProc>(i));
        EXPECT_EQ(std::count(looked_up.begin(), looked_up.end(), name), 0) << name << " is in both tables";
        EXPECT_EQ(name, static_cast<const char*>(g_gl_procs.procs[i])) << "the names as the table holds them";
    }

    // The lookup handed to the procedure table's loader is the one used (the tools hand theirs).
    looked_up.clear();
    gl_load_procs(g_gl_procs, distinct_lookup);
    ASSERT_EQ(looked_up.size(), static_cast<size_t>(GL_PROC_COUNT));
    EXPECT_EQ(looked_up[GL_PROC_glUseProgram], "glUseProgram");
    EXPECT_EQ(gl_proc_name(GL_PROC_glUseProgram), std::string("glUseProgram")) << "the name outlives the walk";
}

TEST_F(GlProcs, LoaderNamesWhatIsMissingInTheCallersOrderFromEitherTable)
{
    const void* const use_program = &g_gl_procs.procs[GL_PROC_glUseProgram];
    const void* const program_first[] = {&g_gl_entries.Uniform2i, use_program, &g_gl_entries.BlitFramebuffer};
    fake.missing_procs = {"glUseProgram", "glBlitFramebuffer"};
    EXPECT_EQ(gl_entry_missing(use_program), nullptr) << "the procedure table holds names until it is loaded";

    gl_load_procs(g_gl_procs, platform_gl_proc);
    EXPECT_STREQ(gl_entries_load(platform_gl_proc), "glBlitFramebuffer") << "the first one in table order";
    EXPECT_EQ(g_gl_procs.procs[GL_PROC_glUseProgram], nullptr);
    EXPECT_EQ(entry_address(&g_gl_entries.BlitFramebuffer), nullptr);

    EXPECT_STREQ(gl_entries_missing(program_first), "glUseProgram");
    const void* const blit_first[] = {&g_gl_entries.BlitFramebuffer, use_program};
    EXPECT_STREQ(gl_entries_missing(blit_first), "glBlitFramebuffer");
    const void* const present[] = {&g_gl_entries.Uniform2i, &g_gl_procs.procs[GL_PROC_glBindFramebuffer]};
    EXPECT_EQ(gl_entries_missing(present), nullptr);

    // Another context that has them all: loading the other table again fills its slots anew.
    fake.missing_procs.clear();
    EXPECT_EQ(gl_entries_load(platform_gl_proc), nullptr);
    EXPECT_EQ(entry_address(&g_gl_entries.BlitFramebuffer), fake_proc_address("glBlitFramebuffer"));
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
