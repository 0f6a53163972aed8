/*
 * Writes the trace of a run as single lines to standard error or to a file opened for appending.
 * callStarts and callEnds build the text of a call and pass it to line(), which escapes control
 * characters, adds the prefix and writes straight to the descriptor. The two share started_, so
 * each callEnds has to follow its own callStarts and calls must not overlap.
 */
#include "cli/trace.h"

#include <unistd.h>

#include <google/protobuf/message.h>
#include <grpcpp/support/status.h>

#include <cerrno>
#include <cstring>

#include "core/error.h"
#include "core/text.h"
#include "platform/files.h"
#include "render/secrets.h"
#include "render/table.h"

namespace zarn {
namespace {

// Owner only, because the trace holds the requests of the run.
constexpr unsigned kTraceFileMode = 0600;

void writeAll(int fd, std::string_view text) {
    while (!text.empty()) {
        ssize_t written = ::write(fd, text.data(), text.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;  // a trace that cannot be written must not end the run
        text.remove_prefix(static_cast<std::size_t>(written));
    }
}

// How many items a listing answer holds; -1 when it is not a listing.
int itemCount(const google::protobuf::Message& response) {
    const TableShape shape = tableShape(response.GetDescriptor());
    // Items nested inside wrapper messages are not counted, since shape.items is then not a field
    // of the response itself.
    if (!shape.items || !shape.wrappers.empty()) return -1;
    return response.GetReflection()->FieldSize(response, shape.items);
}

}  // namespace

Trace::~Trace() {
    // Descriptor 2 belongs to the process and stays open; only a file from openFile is closed.
    if (ownsFd_) ::close(fd_);
}

Err Trace::openFile(const std::string& path) {
    int fd = openForAppending(path, kTraceFileMode);
    if (fd < 0) return Error("could not open debug file: open " + path + ": " + std::strerror(errno));
    fd_ = fd;
    ownsFd_ = true;
    return {};
}

void Trace::line(std::string_view text) {
    std::string out = "zarnctl: ";
    // Escaping comes before the newline is added, so a line break inside the text cannot start a
    // second trace line.
    out += escapeControls(text);
    out += '\n';
    writeAll(fd_, out);
}

void Trace::callStarts(std::string_view method, const google::protobuf::Message& request,
                       const std::vector<std::string>& metadata, int attempt, int attempts) {
    std::string text = "call " + std::string(method);
    if (attempt > 1) text += " (attempt " + std::to_string(attempt) + " of " + std::to_string(attempts) + ")";
    // metadata carries header names; the value printed is the fixed redaction word for each of
    // them.
    for (const auto& name : metadata) text += " " + name + "=\"" + std::string(kRedacted) + "\"";
    auto json = redactedJson(request);
    // A request that cannot be shown as JSON leaves its error in parentheses, and the call is
    // still traced.
    text += " request " + (json ? *json : "(" + json.error().text() + ")");
    line(text);
    // Taken after the line is written, so the time spent on the trace is not counted as part of
    // the call.
    started_ = std::chrono::steady_clock::now();
}

void Trace::callEnds(std::string_view method, const grpc::Status& status, const google::protobuf::Message* response,
                     std::string_view requestId) {
    const auto took = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started_);
    char time[32];
    std::snprintf(time, sizeof time, "%.1fms", took.count());
    std::string text = "done " + std::string(method) + " status " +
                       (status.ok() ? "OK" : rpcCodeName(status.error_code()) + " " + quote(status.error_message())) +
                       " in " + time;
    if (!requestId.empty()) text += ", x-request-id " + std::string(requestId);
    if (response) {
        text += ", " + std::to_string(response->ByteSizeLong()) + " bytes";
        // An empty listing shows "0 items", while -1 for an answer that is no listing adds
        // nothing.
        if (int items = itemCount(*response); items >= 0) text += ", " + std::to_string(items) + " items";
    }
    line(text);
}

}  // namespace zarn
