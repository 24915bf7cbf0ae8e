// Fakes of the platform layer, of the GL functions that the host core calls, and of the choice of
// the window's accumulation buffer (accum_choose_for_window). Every call of
// interest is appended to fake.calls; results come from the fields below. Opening and creating
// files is not faked: the test programs link the POSIX file routines (intro_posix_files).
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "gl_procs.h"
#include "platform/platform.h"

struct FakeMessage {
    uint32_t message;  // 0: the quit message
    uint64_t wparam;
    int64_t lparam;
};

struct FakeState {
    std::vector<std::string> calls;

    bool console_result = true;

    // Window and context.
    bool window_init_result = true;
    bool has_accum = true;            // platform_has_accum_buffer
    std::vector<bool> accum_choices;  // accum_choose_for_window's arguments, in turn
    std::string gl_version = "4.5 (Compatibility Profile) Mesa 22.3.6";
    std::set<std::string> missing_procs;  // names platform_gl_proc resolves to null
    std::vector<std::string> proc_requests;

    // Messages: the queue that platform_peek_message takes from (the messages a poll left for
    // dispatch); posting quit appends a quit.
    std::deque<FakeMessage> queue;
    int quit_posts = 0;

    // What platform_poll reports, by call (1-based; 0 never): an Escape press from call
    // escape_on_call on, F12 presses on the calls listed, a lost picture on the calls listed, the
    // window's destruction on call destroyed_on_call.
    int poll_calls = 0;
    int escape_on_call = 0;
    std::multiset<int> f12_on_calls;  // a call listed twice reports two presses
    std::set<int> repaint_on_calls;
    int destroyed_on_call = 0;
    // Called by platform_poll with its call number (after the events above): a test's mouse.
    std::function<void(int call)> on_poll;

    // Clocks: values handed out in turn (the last one repeats).
    std::deque<uint32_t> time_values;
    std::deque<uint32_t> tick_values;
    // When set, a change of the watched file's time (mtime_advance_on_poll) moves the tick clock on by
    // a second at the second tick read after it: the poll that sees the change notes the time, and its
    // look again after the settle time finds the change settled, however many reads came before.
    bool settle_changes = false;
    uint32_t tick_offset = 0;  // added to every tick read
    int tick_jump_in = 0;      // reads until the clock moves on (0: none pending)

    // Program build.
    int link_status = 1;
    std::deque<int> link_statuses;  // when given, each program build takes the next as its link_status
    std::string link_log;

    std::string title;
    std::vector<std::string> titles;                // every title set, in turn
    std::vector<std::pair<int, int>> pass_info;     // glUniform2i(1, x, y) calls
    std::vector<std::pair<int, int>> scissor_rows;  // glScissor calls: rows [y, y + h)
    std::vector<std::string> mtime_paths;
    // platform_file_mtime: 0 means the file exists with time file_mtime_value, otherwise the error
    // number it reports.
    int file_mtime_error = 0;
    uint64_t file_mtime_value = 1;
    int mtime_advance_on_poll = 0;        // the time moves on by one at this poll (1-based); 0 never
    int mtime_advance_again_on_poll = 0;  // and once more at this one
    FileKind file_kind = FILE_KIND_REGULAR;
    // platform_file_stamp: the same time and kind, with this size and identity.
    uint64_t file_size = 100;
    uint64_t file_id = 1;

    // Program objects: names glCreateShaderProgramv hands out in turn (the last one repeats; none
    // given: 7), the text it was given last, and what the checks of a reload read back.
    std::deque<uint32_t> program_names;
    uint32_t current_program = 0;  // glUseProgram's last argument (GL_CURRENT_PROGRAM)
    // glGetUniformLocation; a name not here has -1. The host's interface unless a test says otherwise.
    std::map<std::string, int> uniform_locations = {{"frameTex", 0}, {"passInfo", 1}};
    std::string program_source;
    bool is_program = true;
    std::vector<uint32_t> attached_shaders;
    int compile_status = 1;
    std::string compile_log;

    // Framebuffer objects: the last name handed out, the bindings, and the read framebuffer of each
    // glReadPixels call.
    uint32_t last_object_name = 0;
    uint32_t read_framebuffer = 0;
    uint32_t draw_framebuffer = 0;
    std::vector<uint32_t> read_from_framebuffers;

    // GL 1.1 reads: the bytes glReadPixels hands out (repeated to fill the request), and the codes
    // glGetError returns in turn before GL_NO_ERROR.
    std::vector<uint8_t> read_pixels;
    std::deque<uint32_t> gl_errors;
};

extern FakeState fake;

// Fresh fake state and fresh host globals (window, frame statistics, procedure table, hot reload).
void fake_reset();

// The address platform_gl_proc hands out for name (unless the name is missing).
const void* fake_proc_address(const std::string& name);

// Index of the first call equal to text at or after `from`, or -1.
int find_call(const std::string& text, int from = 0);
