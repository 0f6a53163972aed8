// The program's one list of secret fields, seen from the tests: the values of
// those fields in the answers a recording server is given become secrets of
// the test, which the scan of every zarnctl run looks for.
#pragma once

namespace google::protobuf {
class Message;
}

namespace zarn::test {

// Registers the value of every field of the message (nested ones included)
// that the list names.
void registerSecretFields(const google::protobuf::Message& message);

}  // namespace zarn::test
