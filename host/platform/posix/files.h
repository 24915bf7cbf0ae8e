// Shared by the POSIX file routines.
#pragma once

#include <sys/types.h>

#include "platform/platform_files.h"

// The kind of file that a stat mode describes.
FileKind file_kind_of(mode_t mode);
