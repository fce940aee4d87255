// Reader of the legacy global configuration file ("etc/velmont.conf" of the
// old release): one command per line, each a command word with Unix-style
// options. Every line is validated; each problem is reported on standard
// error as "Line N: ..." and the line adds nothing, and every valid line
// becomes a record of `conf`. A broken line never stops the reader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

#include "migration/legacy_config/conftypes.h"

// The configuration read last (null before the first loadconf).
extern conf_t* conf;

// An image is the file as loaded: a 16-byte header (second 32-bit word 2,
// third the load time in seconds; the reader ignores it), the file's bytes,
// a NUL byte. Allocated with malloc.
constexpr std::size_t CONF_IMAGE_HEADER_SIZE = 16;

// Allocates an image for `size` file bytes with its header filled in and its
// final NUL set; the caller copies the bytes to conf_image_text(). Null when
// out of memory.
char* conf_image_alloc(std::size_t size, std::time_t load_time);
inline char* conf_image_text(char* image) { return image + CONF_IMAGE_HEADER_SIZE; }

// Replaces `conf` by the configuration read from image (ownership of image
// passes to it). With keep_disabled 1, lines starting with "%" make records
// marked disabled; with 0 they are skipped. Returns 1, or 0 without an image.
int loadconf(char* image, int keep_disabled);

// Creates an empty configuration owning image (and releases any previous one).
void initconf(char* image);
// Releases the configuration; `conf` becomes null.
void freeconf();

// Lines of this many bytes or more are refused.
constexpr std::size_t CONF_MAX_LINE = 4096;
// Arguments per line, the command word included.
constexpr std::size_t CONF_MAX_ARGS = 100;
