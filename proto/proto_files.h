// Registration of the descriptors of every message file the program holds.
#pragma once

namespace zarn {

// Registers in protobuf's generated pool every file of the project's messages
// and protobuf's well-known files, so that a look-up by name finds them. Files
// are otherwise registered when a message of them is first used; call this
// before any look-up by name (a name not found is remembered as missing).
// Safe to call from any thread, any number of times.
void registerProtoFiles();

}  // namespace zarn
