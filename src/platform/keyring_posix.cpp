// The credential store on POSIX systems: a small client of the Secret Service
// on the session's D-Bus (libdbus, no GLib). The secret travels in a session
// of the "plain" algorithm: the bus is a local socket of the user's own. An
// item is found by its attributes application=zarnctl and key-entry=NAME; a
// new one goes into the default collection. A locked collection or item is
// unlocked through the service's own prompt when a person is at a terminal,
// and refused otherwise.
#include "platform/keyring.h"

#include <dbus/dbus.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/text.h"
#include "platform/environment.h"

namespace zarn {
namespace {

// A SecretService object carries one keyring operation: it connects to the session bus, makes
// blocking method calls and closes the connection when it goes out of scope. The append helpers
// build a call's arguments, and Reader takes the reply apart, checking types as it goes. Reading
// or storing a secret needs openSession first, because the session's path travels with both
// requests; searching, unlocking and deleting do not. Unlock, create and delete replies may name a
// prompt, and runPrompt waits for its signal before the operation counts as done. The four keyring
// functions at the end differ in which of these steps they chain.
constexpr const char* kBusName = "org.freedesktop.secrets";
constexpr const char* kServicePath = "/org/freedesktop/secrets";
constexpr const char* kServiceInterface = "org.freedesktop.Secret.Service";
constexpr const char* kCollectionInterface = "org.freedesktop.Secret.Collection";
constexpr const char* kItemInterface = "org.freedesktop.Secret.Item";
constexpr const char* kPromptInterface = "org.freedesktop.Secret.Prompt";
constexpr const char* kNoPrompt = "/";

// A call the service does not answer in this time fails.
constexpr int kCallTimeoutMs = 10000;
// How long a person has to answer the service's unlock prompt.
constexpr std::chrono::seconds kPromptPatience{120};

constexpr const char* kLockedText = "the keyring is locked and no terminal is there to unlock it";

// Owns one reference to a libdbus message and drops it on destruction. The declared moves rule out
// copying, so a reference cannot be released twice; a moved-from object holds null, which the
// destructor accepts.
struct Message {
    DBusMessage* message = nullptr;
    Message() = default;
    explicit Message(DBusMessage* m) : message(m) {}
    Message(Message&& other) noexcept : message(std::exchange(other.message, nullptr)) {}
    Message& operator=(Message&& other) noexcept {
        // Swapping hands the old message to `other`, whose destructor releases it, so nothing
        // leaks and self-assignment is harmless.
        std::swap(message, other.message);
        return *this;
    }
    ~Message() {
        if (message) dbus_message_unref(message);
    }
};

using Paths = std::vector<std::string>;
using Attributes = std::vector<std::pair<std::string, std::string>>;

// Both the search and the creation of an item take their attributes from here, so a stored item is
// found again under the same name. Changing a key or value here leaves items stored earlier out of
// reach of the search.
Attributes attributesOf(const std::string& name) { return {{"application", "zarnctl"}, {"key-entry", name}}; }

// Also the answer when an object path fails validation in call or runPrompt, not just when a
// reply's arguments have unexpected types.
Error wrongForm() { return Error("the Secret Service sent an answer of the wrong form"); }

// ---- Writing arguments --------------------------------------------------------

void appendText(DBusMessageIter& it, int type, const std::string& text) {
    // libdbus wants the address of the char pointer, not the pointer itself, hence the local
    // variable. The text is copied into the message, so `text` need not outlive this call. Strings
    // and object paths share this form; `type` tells them apart.
    const char* value = text.c_str();
    dbus_message_iter_append_basic(&it, type, &value);
}

void appendBytes(DBusMessageIter& it, const std::string& bytes) {
    DBusMessageIter array;
    dbus_message_iter_open_container(&it, DBUS_TYPE_ARRAY, DBUS_TYPE_BYTE_AS_STRING, &array);
    const unsigned char* data = reinterpret_cast<const unsigned char*>(bytes.data());
    // The fixed-array call takes the address of the data pointer and an element count, and appends
    // the bytes in one block. A count of 0 gives a valid empty array, which create relies on for
    // the parameters field.
    dbus_message_iter_append_fixed_array(&array, DBUS_TYPE_BYTE, &data, static_cast<int>(bytes.size()));
    dbus_message_iter_close_container(&it, &array);
}

void appendAttributes(DBusMessageIter& it, const Attributes& attributes) {
    DBusMessageIter array;
    // The signature given here is that of one element, "{ss}"; the array itself makes it "a{ss}"
    // in the message. Dictionary entries take a null signature, since libdbus derives theirs from
    // what is appended.
    dbus_message_iter_open_container(&it, DBUS_TYPE_ARRAY, "{ss}", &array);
    for (const auto& [key, value] : attributes) {
        DBusMessageIter entry;
        dbus_message_iter_open_container(&array, DBUS_TYPE_DICT_ENTRY, nullptr, &entry);
        appendText(entry, DBUS_TYPE_STRING, key);
        appendText(entry, DBUS_TYPE_STRING, value);
        dbus_message_iter_close_container(&array, &entry);
    }
    dbus_message_iter_close_container(&it, &array);
}

// Writes an array of object paths ("ao"), the argument form Unlock expects. An open container must
// be closed on its parent iterator before the parent is used again.
void appendPaths(DBusMessageIter& it, const Paths& paths) {
    DBusMessageIter array;
    dbus_message_iter_open_container(&it, DBUS_TYPE_ARRAY, DBUS_TYPE_OBJECT_PATH_AS_STRING, &array);
    for (const auto& path : paths) appendText(array, DBUS_TYPE_OBJECT_PATH, path);
    dbus_message_iter_close_container(&it, &array);
}

// ---- Reading answers ----------------------------------------------------------

// Reads the answer's arguments in order, each checked for its type.
class Reader {
public:
    // dbus_message_iter_init gives false for a message without arguments. valid_ then stays false
    // and every read fails, instead of touching an iterator that points at nothing.
    explicit Reader(DBusMessage* message) { valid_ = dbus_message_iter_init(message, &it_); }
    explicit Reader(DBusMessageIter it) : it_(it), valid_(true) {}

    bool text(int type, std::string& out) {
        if (!at(type)) return false;
        // The pointer obtained here points into the message's own memory. Copying it into `out`
        // lets the text outlive the Message that holds the reply.
        const char* value = nullptr;
        dbus_message_iter_get_basic(&it_, &value);
        out = value ? value : "";
        return advance();
    }
    bool path(std::string& out) { return text(DBUS_TYPE_OBJECT_PATH, out); }

    bool boolean(bool& out) {
        if (!at(DBUS_TYPE_BOOLEAN)) return false;
        // D-Bus booleans are read into a dbus_bool_t, which is 32 bits wide; passing the address
        // of a C++ bool would let libdbus write past it.
        dbus_bool_t value = FALSE;
        dbus_message_iter_get_basic(&it_, &value);
        out = value;
        return advance();
    }

    // Appends to `out` without clearing it, so a caller that reuses a list must empty it first, as
    // items does. An empty array succeeds and adds nothing; an element that is not an object path
    // fails the read, with the earlier ones already in `out`.
    bool paths(Paths& out) {
        DBusMessageIter array;
        if (!enter(DBUS_TYPE_ARRAY, array)) return false;
        Reader items(array);
        while (items.valid_ && dbus_message_iter_get_arg_type(&items.it_) != DBUS_TYPE_INVALID) {
            std::string path;
            if (!items.path(path)) return false;
            out.push_back(std::move(path));
        }
        return advance();
    }

    bool bytes(std::string& out) {
        DBusMessageIter array;
        if (!enter(DBUS_TYPE_ARRAY, array)) return false;
        // An empty array leaves `out` as it was, so callers pass a string that starts empty. For a
        // non-empty one the element type is asked of the outer iterator, which still stands on the
        // array, before the block is read as bytes.
        if (dbus_message_iter_get_arg_type(&array) != DBUS_TYPE_INVALID) {
            if (dbus_message_iter_get_element_type(&it_) != DBUS_TYPE_BYTE) return false;
            const unsigned char* data = nullptr;
            int size = 0;
            dbus_message_iter_get_fixed_array(&array, &data, &size);
            out.assign(reinterpret_cast<const char*>(data), static_cast<std::size_t>(size));
        }
        return advance();
    }

    // The reader of a container (a struct, a variant) at this argument.
    bool open(int type, Reader& inner) {
        DBusMessageIter sub;
        if (!enter(type, sub)) return false;
        // The inner reader gets its own iterator, so it can be read after this one has moved past
        // the container. Both point into the same message, which must stay alive for as long as
        // either is used.
        inner = Reader(sub);
        return advance();
    }

    // Steps over one argument whatever its type, and fails when none is left. openSession uses it
    // to pass the variant that precedes the session's path.
    bool skip() {
        if (!valid_ || dbus_message_iter_get_arg_type(&it_) == DBUS_TYPE_INVALID) return false;
        return advance();
    }

private:
    // Each typed read goes through this check, because libdbus's getters do not check the type
    // themselves and would store a value of another shape in the caller's variable.
    bool at(int type) { return valid_ && dbus_message_iter_get_arg_type(&it_) == type; }
    bool enter(int type, DBusMessageIter& sub) {
        if (!at(type)) return false;
        dbus_message_iter_recurse(&it_, &sub);
        return true;
    }
    // False only when a further argument was expected and there is none,
    // which the next read reports.
    bool advance() {
        // The result is ignored because stepping past the last argument is a normal end. The
        // iterator then reports DBUS_TYPE_INVALID, which matches no expected type, so a further
        // typed read fails in at().
        dbus_message_iter_next(&it_);
        return true;
    }

    DBusMessageIter it_{};
    bool valid_ = false;
};

// ---- The session bus ------------------------------------------------------------

// DBUS_SESSION_BUS_ADDRESS, else the user's bus socket in XDG_RUNTIME_DIR.
// The library's own fall-back would start a bus daemon, which a command line
// client must not do.
Result<std::string> sessionBusAddress() {
    // A set variable wins without a check of whether anything listens there; a bad value shows up
    // as a connection error in open.
    if (std::string address = environmentVariable("DBUS_SESSION_BUS_ADDRESS"); !address.empty()) return address;
    if (std::string runtime = environmentVariable("XDG_RUNTIME_DIR"); !runtime.empty()) {
        std::string socket = runtime + "/bus";
        struct stat info {};
        // The path counts only if it is a socket owned by the current user. With XDG_RUNTIME_DIR
        // at /run/user/1000 the result is "unix:path=/run/user/1000/bus"; a missing file, another
        // file type or another owner leads to the error below.
        if (::stat(socket.c_str(), &info) == 0 && S_ISSOCK(info.st_mode) && info.st_uid == ::getuid())
            return "unix:path=" + socket;
    }
    return Error("no D-Bus session bus (DBUS_SESSION_BUS_ADDRESS is not set)");
}

// Turns libdbus and Secret Service error names into messages for the user. The timeout text
// follows the constant: 10000 / 1000 gives "within 10s". Names not handled here fall through to
// the service's own message, or to the error name when there is no message.
std::string errorText(const DBusError& error) {
    std::string name = error.name ? error.name : "";
    if (name == DBUS_ERROR_SERVICE_UNKNOWN || name == DBUS_ERROR_NAME_HAS_NO_OWNER)
        return "no Secret Service on the session bus (" + std::string(kBusName) + ")";
    if (name == DBUS_ERROR_NO_REPLY || name == DBUS_ERROR_TIMEOUT)
        return "the Secret Service did not answer within " + std::to_string(kCallTimeoutMs / 1000) + "s";
    if (name == "org.freedesktop.Secret.Error.IsLocked") return kLockedText;
    std::string message = error.message ? error.message : name;
    return "the Secret Service refused: " + escapeControls(message);
}

// One private bus connection with the prompt policy and, once opened, the secret session. It can
// be moved but not copied, since its destructor closes the connection.
class SecretService {
public:
    static Result<SecretService> open(UnlockPrompt prompt) {
        auto address = sessionBusAddress();
        if (!address) return address.error();
        DBusError error;
        dbus_error_init(&error);
        DBusConnection* connection = dbus_connection_open_private(address->c_str(), &error);
        if (!connection) return busError("could not reach the D-Bus session bus", error);
        // The object takes over the connection before registration, so a failed dbus_bus_register
        // still closes and releases it through the destructor. Registration has to succeed before
        // any method call, as it gives the client its name on the bus.
        SecretService service(connection, std::move(prompt));
        if (!dbus_bus_register(connection, &error)) return busError("could not join the D-Bus session bus", error);
        return service;
    }

    // Taking the connection and leaving null makes the moved-from object's destructor return at
    // once; otherwise returning the service from open would close the connection the caller is
    // about to use.
    SecretService(SecretService&& other) noexcept
        : connection_(std::exchange(other.connection_, nullptr)), prompt_(std::move(other.prompt_)),
          session_(std::move(other.session_)) {}
    SecretService& operator=(SecretService&&) = delete;
    ~SecretService() {
        if (!connection_) return;
        // The session is closed while the connection still works, and a failure is dropped because
        // a destructor cannot report it. The call blocks, so an unresponsive service can hold this
        // up for the call timeout. A private connection must then be closed before its last
        // reference is released.
        if (!session_.empty()) (void)call(session_, "org.freedesktop.Secret.Session", "Close", nullptr);
        dbus_connection_close(connection_);
        dbus_connection_unref(connection_);
    }

    // A session of the "plain" algorithm, for the calls that carry a secret.
    Err openSession() {
        auto reply = call(kServicePath, kServiceInterface, "OpenSession", [](DBusMessageIter& it) {
            appendText(it, DBUS_TYPE_STRING, "plain");
            DBusMessageIter variant;
            dbus_message_iter_open_container(&it, DBUS_TYPE_VARIANT, DBUS_TYPE_STRING_AS_STRING, &variant);
            appendText(variant, DBUS_TYPE_STRING, "");
            dbus_message_iter_close_container(&it, &variant);
        });
        if (!reply) return reply.error();
        Reader reader(reply->message);
        // The reply is a variant followed by the session's object path. The path is kept in
        // session_, which secretOf and create send along and the destructor closes.
        if (!reader.skip() || !reader.path(session_)) return wrongForm();
        return {};
    }

    // The entry's items, unlocked first when they are locked.
    Result<Paths> items(const std::string& name) {
        // One locked match is enough to require an unlock, even when other matches are already
        // open. The second search is the proof that it worked, since the reply to Unlock is not
        // used for that.
        Paths unlocked, locked;
        ZARN_TRY(search(name, unlocked, locked));
        if (locked.empty()) return unlocked;
        ZARN_TRY(unlock(locked));
        // The search appends, so stale entries must go. Say the first search gives unlocked {A}
        // and locked {B}, and the second gives {A, B} and {}: without clearing, the lists would be
        // {A, A, B} and {B}, and the call would fail as still locked.
        unlocked.clear();
        locked.clear();
        ZARN_TRY(search(name, unlocked, locked));
        if (!locked.empty()) return Error("the keyring is still locked");
        return unlocked;
    }

    // Needs openSession to have succeeded, as session_ is the call's argument. The returned
    // structure is session, parameters, value, content type; the first two are read to reach the
    // value, and the content type is left unread.
    Result<std::string> secretOf(const std::string& item) {
        auto reply = call(item, kItemInterface, "GetSecret",
                          [this](DBusMessageIter& it) { appendText(it, DBUS_TYPE_OBJECT_PATH, session_); });
        if (!reply) return reply.error();
        // Reader has no default constructor, so `secret` starts on the whole message merely as a
        // placeholder until open() points it inside the structure.
        Reader reader(reply->message), secret(reply->message);
        std::string session, parameters, value;
        if (!reader.open(DBUS_TYPE_STRUCT, secret) || !secret.path(session) || !secret.bytes(parameters) ||
            !secret.bytes(value))
            return wrongForm();
        return value;
    }

    // The default collection, unlocked.
    Result<std::string> defaultCollection() {
        auto reply = call(kServicePath, kServiceInterface, "ReadAlias",
                          [](DBusMessageIter& it) { appendText(it, DBUS_TYPE_STRING, "default"); });
        if (!reply) return reply.error();
        std::string collection;
        if (!Reader(reply->message).path(collection)) return wrongForm();
        // The service answers ReadAlias with "/" when no collection has the alias. It is the same
        // null path that stands for "no prompt", hence the shared constant.
        if (collection == kNoPrompt) return Error("the keyring has no default collection");
        auto locked = isLocked(collection);
        if (!locked) return locked.error();
        if (*locked) ZARN_TRY(unlock({collection}));
        return collection;
    }

    // Sends CreateItem's three arguments in their fixed order: the properties (label and
    // attributes), the secret structure, and the replace flag. openSession must have succeeded
    // before, because the structure names the session.
    Err create(const std::string& collection, const std::string& name, const std::string& secret) {
        auto reply = call(collection, kCollectionInterface, "CreateItem", [&](DBusMessageIter& it) {
            DBusMessageIter properties, entry, variant;
            dbus_message_iter_open_container(&it, DBUS_TYPE_ARRAY, "{sv}", &properties);
            // The same `entry` and `variant` iterators serve both properties. That works because
            // each is closed, innermost first, before it is opened again.
            dbus_message_iter_open_container(&properties, DBUS_TYPE_DICT_ENTRY, nullptr, &entry);
            appendText(entry, DBUS_TYPE_STRING, "org.freedesktop.Secret.Item.Label");
            dbus_message_iter_open_container(&entry, DBUS_TYPE_VARIANT, DBUS_TYPE_STRING_AS_STRING, &variant);
            appendText(variant, DBUS_TYPE_STRING, "zarnctl API key " + name);
            dbus_message_iter_close_container(&entry, &variant);
            dbus_message_iter_close_container(&properties, &entry);
            dbus_message_iter_open_container(&properties, DBUS_TYPE_DICT_ENTRY, nullptr, &entry);
            appendText(entry, DBUS_TYPE_STRING, "org.freedesktop.Secret.Item.Attributes");
            // A variant needs the complete signature of what it holds, so it is "a{ss}" here,
            // while appendAttributes opens the array with the element signature alone.
            dbus_message_iter_open_container(&entry, DBUS_TYPE_VARIANT, "a{ss}", &variant);
            appendAttributes(variant, attributesOf(name));
            dbus_message_iter_close_container(&entry, &variant);
            dbus_message_iter_close_container(&properties, &entry);
            dbus_message_iter_close_container(&it, &properties);

            DBusMessageIter value;
            dbus_message_iter_open_container(&it, DBUS_TYPE_STRUCT, nullptr, &value);
            appendText(value, DBUS_TYPE_OBJECT_PATH, session_);
            appendBytes(value, "");
            appendBytes(value, secret);
            appendText(value, DBUS_TYPE_STRING, "text/plain");
            dbus_message_iter_close_container(&it, &value);
            // With replace set, an existing item with the same attributes gets the new secret
            // instead of a second item appearing beside it.
            dbus_bool_t replace = TRUE;
            dbus_message_iter_append_basic(&it, DBUS_TYPE_BOOLEAN, &replace);
        });
        if (!reply) return reply.error();
        Reader reader(reply->message);
        std::string item, prompt;
        // The item's path is read just to reach the prompt after it. When the service wants a
        // prompt, the item is not stored until that prompt completes, so the result of runPrompt
        // is the result of the whole creation.
        if (!reader.path(item) || !reader.path(prompt)) return wrongForm();
        return runPrompt(prompt);
    }

    // Delete takes no arguments, hence the null callback. Its reply is a prompt path, and the
    // deletion counts as done once runPrompt succeeds.
    Err remove(const std::string& item) {
        auto reply = call(item, kItemInterface, "Delete", nullptr);
        if (!reply) return reply.error();
        std::string prompt;
        if (!Reader(reply->message).path(prompt)) return wrongForm();
        return runPrompt(prompt);
    }

private:
    SecretService(DBusConnection* connection, UnlockPrompt prompt)
        : connection_(connection), prompt_(std::move(prompt)) {}

    // Copies the message out before freeing the error, as dbus_error_free releases the text too.
    // The caller's `error` is reset by this and needs no further cleanup.
    static Error busError(const std::string& what, DBusError& error) {
        std::string text = what + ": " + escapeControls(error.message ? error.message : "unknown error");
        dbus_error_free(&error);
        return Error(text);
    }

    using Arguments = std::function<void(DBusMessageIter&)>;

    // Makes one blocking method call and returns its reply. An error reply from the service comes
    // back from libdbus as a null message with `error` filled in, so a returned Message is a real
    // answer. An empty `arguments` sends a call without any.
    Result<Message> call(const std::string& path, const char* interface, const char* method,
                         const Arguments& arguments) {
        // Most paths come out of earlier replies. libdbus treats a malformed path as a caller's
        // programming error, so it is turned into an ordinary Error before it gets that far.
        if (!dbus_validate_path(path.c_str(), nullptr)) return wrongForm();
        Message request(dbus_message_new_method_call(kBusName, path.c_str(), interface, method));
        if (!request.message) return Error("out of memory");
        if (arguments) {
            DBusMessageIter it;
            dbus_message_iter_init_append(request.message, &it);
            arguments(it);
        }
        DBusError error;
        dbus_error_init(&error);
        Message reply(dbus_connection_send_with_reply_and_block(connection_, request.message, kCallTimeoutMs, &error));
        if (!reply.message) {
            std::string text = errorText(error);
            dbus_error_free(&error);
            return Error(text);
        }
        return reply;
    }

    // SearchItems answers with two lists, the unlocked matches first and the locked ones second.
    // No match is a success with nothing added to either.
    Err search(const std::string& name, Paths& unlocked, Paths& locked) {
        auto reply = call(kServicePath, kServiceInterface, "SearchItems",
                          [&](DBusMessageIter& it) { appendAttributes(it, attributesOf(name)); });
        if (!reply) return reply.error();
        Reader reader(reply->message);
        if (!reader.paths(unlocked) || !reader.paths(locked)) return wrongForm();
        return {};
    }

    Result<bool> isLocked(const std::string& collection) {
        auto reply = call(collection, DBUS_INTERFACE_PROPERTIES, "Get", [](DBusMessageIter& it) {
            appendText(it, DBUS_TYPE_STRING, kCollectionInterface);
            appendText(it, DBUS_TYPE_STRING, "Locked");
        });
        if (!reply) return reply.error();
        // Properties.Get wraps its value in a variant, so the boolean has to be read through a
        // second reader opened on it.
        Reader reader(reply->message), value(reply->message);
        bool locked = false;
        if (!reader.open(DBUS_TYPE_VARIANT, value) || !value.boolean(locked)) return wrongForm();
        return locked;
    }

    Err unlock(const Paths& objects) {
        // Refused before the service is asked, so a run without a terminal neither starts an
        // unlock nor leaves a prompt waiting.
        if (!prompt_.allowed) return Error(kLockedText);
        auto reply = call(kServicePath, kServiceInterface, "Unlock",
                          [&](DBusMessageIter& it) { appendPaths(it, objects); });
        if (!reply) return reply.error();
        Reader reader(reply->message);
        Paths unlocked;
        std::string prompt;
        // Objects that could be opened at once are in the first list; a prompt path other than "/"
        // means that the rest wait for the user's answer.
        if (!reader.paths(unlocked) || !reader.path(prompt)) return wrongForm();
        return runPrompt(prompt);
    }

    // Shows the service's prompt (for a person at a terminal) and waits for
    // its answer: "/" means that none is needed.
    Err runPrompt(const std::string& prompt) {
        if (prompt == kNoPrompt) return {};
        if (!prompt_.allowed) return Error(kLockedText);
        if (!dbus_validate_path(prompt.c_str(), nullptr)) return wrongForm();
        const std::string rule = "type='signal',interface='" + std::string(kPromptInterface) +
                                 "',member='Completed',path='" + prompt + "'";
        DBusError error;
        dbus_error_init(&error);
        // The match is added before the prompt is shown, so that a quick answer cannot arrive
        // unnoticed. Passing an error makes this call wait for the bus's reply, so the rule is in
        // force when Prompt is called.
        dbus_bus_add_match(connection_, rule.c_str(), &error);
        if (dbus_error_is_set(&error)) return busError("could not wait for the keyring's prompt", error);
        auto shown = call(prompt, kPromptInterface, "Prompt",
                          [](DBusMessageIter& it) { appendText(it, DBUS_TYPE_STRING, ""); });
        if (!shown) return shown.error();
        // The deadline uses the steady clock, so a change of the system time neither shortens nor
        // extends the wait. It starts after the Prompt call has returned.
        const auto deadline = std::chrono::steady_clock::now() + kPromptPatience;
        while (std::chrono::steady_clock::now() < deadline) {
            if (prompt_.cancelled && prompt_.cancelled())
                return Error("the wait for the keyring's prompt was interrupted", ErrorKind::Interrupted);
            // Waits at most 100 ms for traffic, so the cancel check above gets its turn about ten
            // times a second while the bus is quiet. False means that the connection is gone.
            if (!dbus_connection_read_write(connection_, 100)) return Error("the session bus closed the connection");
            // One read can bring in several messages, so the queue is emptied before the next
            // wait. Wrapping each one in a Message releases it on every way out, including
            // `continue`. Other signals, and a Completed from another prompt, are passed over.
            while (DBusMessage* raw = dbus_connection_pop_message(connection_)) {
                Message message(raw);
                if (!dbus_message_is_signal(raw, kPromptInterface, "Completed")) continue;
                const char* path = dbus_message_get_path(raw);
                if (!path || prompt != path) continue;
                bool dismissed = true;
                if (!Reader(raw).boolean(dismissed)) return wrongForm();
                if (dismissed) return Error("the keyring's prompt was dismissed");
                return {};
            }
        }
        return Error("the keyring's prompt was not answered within " + std::to_string(kPromptPatience.count()) + "s");
    }

    DBusConnection* connection_ = nullptr;
    UnlockPrompt prompt_;
    std::string session_;
};

}  // namespace

UnlockPrompt unlockPromptForThisRun(std::function<bool()> cancelled) {
    // isatty gives 1 for a terminal and 0 otherwise. `cancelled` may be empty; runPrompt tests it
    // before calling it.
    return {isatty(STDIN_FILENO) == 1, std::move(cancelled)};
}

Result<std::string> readKeyringSecret(const std::string& name, UnlockPrompt prompt) {
    auto service = SecretService::open(prompt);
    if (!service) return service.error();
    auto items = service->items(name);
    if (!items) return items.error();
    // An empty list is a successful search without a match, so the missing item becomes an error
    // here. When several items match, the first one the service listed is used.
    if (items->empty())
        return Error("the keyring holds no item with application=zarnctl and key-entry=" + escapeControls(name));
    ZARN_TRY(service->openSession());
    return service->secretOf(items->front());
}

Err writeKeyringSecret(const std::string& name, const std::string& secret, UnlockPrompt prompt) {
    auto service = SecretService::open(prompt);
    if (!service) return service.error();
    // The collection is found and unlocked before a session is opened, so a missing or locked
    // keyring ends the write before the secret is sent.
    auto collection = service->defaultCollection();
    if (!collection) return collection.error();
    ZARN_TRY(service->openSession());
    return service->create(*collection, name, secret);
}

Err checkKeyringWritable(UnlockPrompt prompt) {
    auto service = SecretService::open(prompt);
    if (!service) return service.error();
    // Runs the same first steps as a write but opens no session and stores nothing. It can still
    // change something: a locked collection is left unlocked when the prompt is answered.
    return service->defaultCollection().err();
}

Err deleteKeyringSecret(const std::string& name, UnlockPrompt prompt) {
    auto service = SecretService::open(prompt);
    if (!service) return service.error();
    auto items = service->items(name);
    if (!items) return items.error();
    // Removes every match, not just the first, so no duplicate is left to be read later. An empty
    // list skips the loop and succeeds. If one removal fails, the items removed before it stay
    // removed.
    for (const auto& item : *items) ZARN_TRY(service->remove(item));
    return {};
}

}  // namespace zarn

// A static libdbus carries the bus daemon's socket activation, which calls
// two functions of libsystemd; a client never reaches them, and Debian ships
// no static libsystemd. They answer "no sockets passed".
#ifdef ZARN_DBUS_STATIC
extern "C" int sd_listen_fds(int) { return 0; }
// C linkage keeps the plain symbol names that the static library refers to; with C++ name mangling
// the link would still fail.
extern "C" int sd_is_socket(int, int, int, int) { return 0; }
#endif
