// The built zarn-emulator started on damaged state and journal files: it
// refuses to start, naming the file and the byte where the damage is, and
// leaves both files as they were; only an entry cut short at the end of the
// journal (a crash in the middle of a write that was never answered) is cut
// off, with a line on standard error, and everything before it is kept.
#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "org/zarn/compute/v1/project.grpc.pb.h"
#include "support/emulator.h"
#include "support/process.h"
#include "support/temp_home.h"

namespace zarn::test {
namespace {

namespace cv1 = org::zarn::compute::v1;

constexpr const char* kKey = "zk_damage";
// The journal begins with this line; each entry's frame then starts with its
// length, its CRC-32 and the CRC-32 of those eight bytes.
constexpr std::size_t kJournalHeaderBytes = sizeof("zarn-emulator-journal v2\n") - 1;
constexpr std::size_t kFrameHeaderBytes = 12;

std::unique_ptr<cv1::ProjectService::Stub> projects(const Emulator& emulator) {
    return cv1::ProjectService::NewStub(grpc::CreateChannel(emulator.address(), grpc::InsecureChannelCredentials()));
}

grpc::Status createProject(cv1::ProjectService::Stub& stub, const std::string& id) {
    grpc::ClientContext context;
    context.AddMetadata("authorization", std::string("Bearer ") + kKey);
    context.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(10));
    cv1::CreateProjectRequest request;
    request.mutable_project()->set_id(id);
    request.mutable_project()->set_billing_account_id("ba-demo");
    cv1::Project answer;
    return stub.CreateProject(&context, request, &answer);
}

std::vector<std::string> projectIds(cv1::ProjectService::Stub& stub) {
    grpc::ClientContext context;
    context.AddMetadata("authorization", std::string("Bearer ") + kKey);
    context.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(10));
    cv1::ListProjectsRequest request;
    request.set_page_size(100);
    cv1::ListProjectsResponse answer;
    EXPECT_TRUE(stub.ListProjects(&context, request, &answer).ok());
    std::vector<std::string> ids;
    for (const auto& p : answer.projects()) ids.push_back(p.id());
    return ids;
}

uint32_t le32(const std::string& bytes, std::size_t at) {
    uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) value |= uint32_t(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
    return value;
}

// Where each entry of a journal starts.
std::vector<std::size_t> entryOffsets(const std::string& journal) {
    std::vector<std::size_t> offsets;
    for (std::size_t at = kJournalHeaderBytes; at + kFrameHeaderBytes <= journal.size();
         at += kFrameHeaderBytes + le32(journal, at)) {
        offsets.push_back(at);
    }
    return offsets;
}

// A state file holding s-1 … s-3 and a journal of four entries (s-4 … s-7)
// after it, as an emulator killed after answering them leaves them.
struct Files {
    std::string state;
    std::string journal;
};

Files writtenFiles() {
    TempHome dir;
    const std::string path = dir.file("state.bin");
    {
        Emulator first({"--state", path, "--api-key", kKey});
        EXPECT_FALSE(first.address().empty()) << first.describeStart();
        auto stub = projects(first);
        for (const char* id : {"s-1", "s-2", "s-3"}) EXPECT_TRUE(createProject(*stub, id).ok());
        first.stop();
    }
    // The start folds the journal into the state file.
    Emulator second({"--state", path, "--api-key", kKey});
    auto stub = projects(second);
    for (const char* id : {"s-4", "s-5", "s-6", "s-7"}) EXPECT_TRUE(createProject(*stub, id).ok());
    second.kill();
    return {*dir.readFile("state.bin"), *dir.readFile("state.bin.journal")};
}

const Files& files() {
    static const Files written = writtenFiles();
    return written;
}

std::string flipped(std::string bytes, std::size_t at) {
    bytes[at] = static_cast<char>(bytes[at] ^ 0x55);
    return bytes;
}

TEST(EmulatorDamagedFiles, ARefusedStartNamesFileAndByteAndLeavesBothFilesAsTheyWere) {
    const Files& good = files();
    const std::vector<std::size_t> entries = entryOffsets(good.journal);
    ASSERT_EQ(entries.size(), 4u);
    const std::size_t stateHeader = good.state.find('\n') + 1;
    const std::size_t s3 = good.state.find("s-3");
    ASSERT_NE(s3, std::string::npos);
    std::string renamed = good.state;
    renamed[s3 + 2] = 'f';  // s-3 would be served as s-f

    struct Case {
        const char* name;
        std::optional<std::string> state;  // nullopt: no state file
        std::string journal;
        const char* file;  // the file the message names
        std::string message;
    } cases[] = {
        {"empty state beside a journal", std::string(), good.journal, "state.bin", " is empty (damaged at byte 0)"},
        {"missing state beside a journal", std::nullopt, good.journal, "state.bin", " is missing"},
        {"one byte of the state changed", renamed, good.journal, "state.bin",
         " is damaged at byte " + std::to_string(stateHeader) + ": "},
        {"a flipped bit in the state's header", flipped(good.state, 30), good.journal, "state.bin",
         " is damaged at byte "},
        {"a middle entry's length", good.state, flipped(good.journal, entries[1]), "state.bin.journal",
         " is damaged at byte " + std::to_string(entries[1]) + ": "},
        {"a middle entry's payload", good.state, flipped(good.journal, entries[2] + kFrameHeaderBytes + 3),
         "state.bin.journal", " is damaged at byte " + std::to_string(entries[2] + kFrameHeaderBytes) + ": "},
        {"the last entry's payload, whole", good.state,
         flipped(good.journal, good.journal.size() - 2), "state.bin.journal",
         " is damaged at byte " + std::to_string(entries[3] + kFrameHeaderBytes) + ": "},
        // However much of the journal's header line is gone, its entries are
        // never taken for a journal of the first format and dropped.
        {"three bytes of the journal's header", good.state, flipped(flipped(flipped(good.journal, 2), 9), 17), "state.bin.journal",
         " is damaged at byte 2: the header is not the journal's"},
        {"the journal's header zeroed", good.state, std::string(kJournalHeaderBytes, '\0') + good.journal.substr(kJournalHeaderBytes),
         "state.bin.journal", " is damaged at byte 0: the header is not the journal's"},
        {"the journal's header cut", good.state, good.journal.substr(0, 7) + good.journal.substr(15), "state.bin.journal",
         " is damaged at byte 7: the header is not the journal's"},
        {"the journal's header missing", good.state, good.journal.substr(kJournalHeaderBytes), "state.bin.journal",
         " is damaged at byte 0: the header is not the journal's"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempHome dir;
        if (c.state) dir.writeFile("state.bin", *c.state, 0600);
        dir.writeFile("state.bin.journal", c.journal, 0600);
        RunResult result = Command(ZARN_EMULATOR_BIN, {"--listen", "127.0.0.1:0", "--state", dir.file("state.bin"),
                                                      "--api-key", kKey})
                               .timeout(std::chrono::seconds(30))
                               .run();
        EXPECT_EQ(result.exitCode, 1) << describe(result);
        EXPECT_EQ(result.out, "");
        EXPECT_NE(result.err.find(dir.file(c.file) + c.message), std::string::npos) << describe(result);
        EXPECT_EQ(dir.readFile("state.bin"), c.state);
        EXPECT_EQ(dir.readFile("state.bin.journal"), c.journal);
    }
}

TEST(EmulatorDamagedFiles, AnEntryCutShortAtTheEndIsCutOffAndTold) {
    const Files& good = files();
    const std::vector<std::size_t> entries = entryOffsets(good.journal);
    ASSERT_EQ(entries.size(), 4u);
    // The file ends inside the last entry's header, or inside its payload.
    for (std::size_t end : {entries[3] + 5, good.journal.size() - 1}) {
        SCOPED_TRACE(end);
        TempHome dir;
        dir.writeFile("state.bin", good.state, 0600);
        dir.writeFile("state.bin.journal", good.journal.substr(0, end), 0600);
        Emulator emulator({"--state", dir.file("state.bin"), "--api-key", kKey});
        ASSERT_FALSE(emulator.address().empty()) << emulator.describeStart();
        auto stub = projects(emulator);
        EXPECT_EQ(projectIds(*stub), (std::vector<std::string>{"s-1", "s-2", "s-3", "s-4", "s-5", "s-6"}));
        RunResult stopped = emulator.stop();
        EXPECT_NE(stopped.err.find("journal " + dir.file("state.bin.journal") + " ends inside an entry at byte " +
                                   std::to_string(entries[3])),
                  std::string::npos)
            << describe(stopped);
    }
}

TEST(EmulatorDamagedFiles, FilesWithoutChecksumsStillLoadAndAreWrittenWithThem) {
    // A state file of the first format is the bare state message; its
    // journal frames carry a length and a CRC-32 only.
    const Files& good = files();
    const std::string bareState = good.state.substr(good.state.find('\n') + 1);
    std::string oldJournal;
    for (std::size_t at : entryOffsets(good.journal)) {
        const uint32_t length = le32(good.journal, at);
        oldJournal += good.journal.substr(at, 8) + good.journal.substr(at + kFrameHeaderBytes, length);
    }
    TempHome dir;
    dir.writeFile("state.bin", bareState, 0600);
    dir.writeFile("state.bin.journal", oldJournal, 0600);
    Emulator emulator({"--state", dir.file("state.bin"), "--api-key", kKey});
    ASSERT_FALSE(emulator.address().empty()) << emulator.describeStart();
    auto stub = projects(emulator);
    EXPECT_EQ(projectIds(*stub),
              (std::vector<std::string>{"s-1", "s-2", "s-3", "s-4", "s-5", "s-6", "s-7"}));
    emulator.stop();
    EXPECT_EQ(dir.readFile("state.bin")->rfind("zarn-emulator-state v2 crc32=", 0), 0u);
    EXPECT_EQ(*dir.readFile("state.bin.journal"), "zarn-emulator-journal v2\n");
}

}  // namespace
}  // namespace zarn::test
