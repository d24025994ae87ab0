// SPDX-License-Identifier: MIT
// Checks a disc image file (cue sheet, cdrdao toc file, NRG image) before a
// parser that trusts its content sees it. libcdio's parsers index fixed
// tables by track numbers and follow NRG chunk sizes and offsets as given, so
// a damaged or hostile file could crash the process that reads it; what they
// cannot take is refused here with a reason a user can act on. Every file the
// image names must be a regular file: reading a FIFO or a device would block
// for ever or never end.
// Pure functions; any thread. Files are opened without blocking and read at
// most once each.
#pragma once

#include <string>
#include <vector>

namespace libqpxdae {

// The kind of image a path names, by its extension (case-insensitive).
enum class ImageKind { Cue, Toc, Nrg, Other };
ImageKind imageKindOf(const std::string& path);

// Why the image at path cannot be handed to libcdio, or "" when it can.
std::string imageProblem(const std::string& path);

// The same checks on a whole file's bytes (the fuzzer calls this); the
// files a sheet names are not looked at.
std::string imageTextProblem(ImageKind kind, const std::string& bytes);

// The files a cue sheet or toc file names, as paths beside it (absolute
// names as they are); for a cue sheet also the file of the sheet's own name
// with ".bin", which libcdio reads whatever the sheet says. Empty for other
// kinds or an unreadable file.
std::vector<std::string> imageNamedFiles(const std::string& path);

// Reads a whole regular file of at most maxBytes bytes without blocking on a
// FIFO or a device: false with why ("not a regular file", strerror text,
// "larger than N bytes") otherwise.
bool readRegularFile(const std::string& path, size_t maxBytes, std::string& out, std::string& why);

} // namespace libqpxdae
