// The emulator's journal reader on arbitrary bytes. It must never crash; a
// file without the header line reads only as entries of the first format; the
// entries it reads lie in order inside the file, before any torn end, and
// written out again they read back the same; applying them to an empty state
// fails cleanly or succeeds, never crashes.
#include <google/protobuf/stubs/logging.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "file_format.h"
#include "store.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = (google::protobuf::SetLogHandler(nullptr), true);
    (void)quiet;
    namespace emu = zarn::emu;
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    auto contents = emu::readJournal(bytes, "fuzz");
    if (!contents) {
        if (contents.error().text().empty()) std::abort();
        return 0;
    }
    // Read without its header line, it is a journal of the first format: one
    // whole entry at least, never a damaged header whose entries are dropped.
    const std::string_view header = emu::kJournalHeader;
    const bool headed = bytes.starts_with(header) || (bytes.size() < header.size() && header.starts_with(bytes));
    if (!bytes.empty() && !headed && contents->entries.empty()) std::abort();
    uint64_t end = contents->tornAt.value_or(size);
    if (end > size) std::abort();
    uint64_t previous = 0;
    std::string rewritten(emu::kJournalHeader);
    for (const auto& [offset, entry] : contents->entries) {
        if (offset >= end || (previous > 0 && offset <= previous)) std::abort();
        previous = offset;
        rewritten += emu::frameJournalEntry(entry.SerializeAsString());
    }
    auto again = emu::readJournal(rewritten, "fuzz");
    if (!again || again->tornAt || again->entries.size() != contents->entries.size()) std::abort();
    for (size_t i = 0; i < again->entries.size(); ++i) {
        if (again->entries[i].entry.SerializeAsString() != contents->entries[i].entry.SerializeAsString()) std::abort();
    }
    zarn::emulator::v1::State state;
    for (const auto& [offset, entry] : contents->entries) {
        if (emu::applyJournalEntry(&state, entry)) break;
    }
    return 0;
}
