// Live reload of the external shader source.
#pragma once

// Called before every draw. The first poll that finds the file records its modification time;
// whenever the time later advances, the file is rebuilt and, if it links, made the current program.
void hotreload_poll(const char* path);
