#pragma once
// QDOS file names on a host folder. A QDOS name is up to 36 bytes of any value; a host name
// must avoid the separator, control characters, names the host reserves and the two names
// that mean "this folder" and "the parent folder". Names that cannot be stored as they are
// get the "-noASCII-" form: literal runs after "!" and other characters as hexadecimal codes.
// Folders written on Windows hosts use the same form, so it avoids their reserved
// characters and device names too, and folders can move between hosts unchanged.
//
// Level-2 directories: the QDOS name "games_chess" may stand for the host file chess in the
// host folder games. Each part between accepted underscores is mapped on its own and the
// parts are joined with '/'.
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace tarvel {

// Longest QDOS file name, in characters.
inline constexpr std::size_t kQdosNameMax = 36;

// Host name of an empty QDOS name.
inline constexpr std::string_view kHostNameEmpty = "-noname-";

// Prefix of an encoded host name.
inline constexpr std::string_view kHostNameEncodedPrefix = "-noASCII-";

// Separator of folders in host paths.
inline constexpr char kHostSeparator = '/';

// The host name that stores a QDOS name (cut to 36 characters). The result is never empty,
// ".", "..", and never contains '/' or a control character.
std::string QdosToHostName(std::string_view qdosName);

// The QDOS name a host name stands for: encoded names are decoded, "-noname-" (any case) is
// the empty name, others are used as they are.
std::string HostToQdosName(std::string_view hostName);

// The relative host path of a level-2 QDOS name split into its parts: each part mapped with
// QdosToHostName, joined with '/'. No part can step out of the folder it starts in.
std::string QdosPartsToHostPath(std::span<const std::string_view> parts);

}  // namespace tarvel
