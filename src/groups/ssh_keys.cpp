// The ssh-keys group: list the registered public keys, add one from a file,
// add one chosen interactively from the SSH agent's keys and the usual key
// files, delete one by its UUID.
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>

#include "cli/command.h"
#include "groups/numbered_pages.h"
#include "groups/run_terminal.h"
#include "org/zarn/compute/v1/sshkey.grpc.pb.h"
#include "platform/files.h"
#include "platform/home.h"
#include "platform/ssh_agent.h"
#include "platform/ssh_key.h"
#include "platform/terminal.h"
#include "platform/uuid.h"
#include "service/cancel.h"
#include "service/rpc.h"

namespace zarn {
namespace {

namespace v1 = org::zarn::compute::v1;

// Each of the four commands below gets this by reference, so they all reach the service through
// the one client.
struct SshKeyGroup {
    Client<v1::SshKeyService> client;
};

// The shared last step of add and init: wraps the key text in a create request and moves the
// service's reply into answer. On failure answer is left untouched and the error is returned, so a
// caller may read it only after success.
Err sendKey(CommandCall& call, SshKeyGroup& group, const std::string& publicKey, v1::SshKey& answer) {
    v1::CreateSshKeyRequest request;
    request.mutable_ssh_key()->set_public_key(publicKey);
    auto created = zarn::call(call.app.session, group.client, &v1::SshKeyService::Stub::CreateSshKey, request);
    if (!created) return created.error();
    answer = std::move(*created);
    return {};
}

Err listKeys(CommandCall& call, SshKeyGroup& group) {
    auto pages = pageChoice(call);
    if (!pages) return pages.error();
    return listNumberedPages(call, group.client, &v1::SshKeyService::Stub::ListSshKeys, v1::ListSshKeysRequest(),
                             *pages, "ssh keys found");
}

// The key of "-file -": everything on standard input.
Result<std::string> readInput(std::istream& in) {
    // istreambuf_iterator takes the characters raw, without skipping whitespace, so the blanks
    // between key type, base64 and comment survive. Input that ends at once gives an empty string,
    // which is left to the parser to refuse.
    std::string content{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) return Error("read standard input: input/output error");
    return content;
}

// The file must hold exactly one key; it goes to the service as it is.
Err addKey(CommandCall& call, SshKeyGroup& group) {
    const std::string& file = call.text("file");
    // A missing -file and an empty one are the same case. The error is given the usage text and
    // then the same line once more.
    if (file.empty()) {
        const std::string line = "no ssh key provided";
        return Error(line).thenPrint(call.flags.usageText()).thenSay(line);
    }
    const bool fromInput = file == "-";
    auto content = fromInput ? readInput(call.app.in()) : readWholeFile(file);
    if (!content) return content.error();
    // The parsed key serves only as a check and for the message below; what is sent is the
    // content. Parsing comes first, so text without a usable key gets the parse error, and the
    // count only has to catch the opposite case: a file with two good keys is refused with "holds
    // 2 keys".
    auto key = parseAuthorizedKey(*content);
    if (!key) return key.error().wrap("could not parse from authorized key format");
    if (std::size_t keys = countAuthorizedKeys(*content); keys > 1)
        return Error((fromInput ? std::string("standard input") : file) + " holds " + std::to_string(keys) +
                     " keys; give a file with one key");
    call.app.msg(2, "using", key->type, fingerprintSha256(key->blob));

    v1::SshKey created;
    ZARN_TRY(sendKey(call, group, *content, created));
    return call.app.print(created);
}

Err deleteKey(CommandCall& call, SshKeyGroup& group) {
    const auto& args = call.args();
    // Must come before args.front(), which is undefined on an empty list.
    ZARN_TRY(requireArg(args, "ID", "delete"));
    auto id = parseUuid(args.front());
    if (!id) return Error("ID argument must be in uuid format");
    v1::DeleteSshKeyRequest request;
    // The id is sent in formatUuid's spelling rather than as typed, so whatever forms parseUuid
    // accepts reach the service in one form.
    request.set_id(formatUuid(*id));
    return zarn::call(call.app.session, group.client, &v1::SshKeyService::Stub::DeleteSshKey, request).err();
}

// ---- init: choosing a key interactively ---------------------------------------

constexpr std::string_view kOtherKey = "other key";
// These two texts are both shown in the list and compared with the choice in chooseByHand, so a
// change of wording here keeps the two in step.
constexpr std::string_view kEnterKeyFilePath = "enter key file path";
constexpr std::string_view kEnterKey = "enter key";
// Looked up under the home folder's .ssh in this order, which is also the order in which they are
// offered, after the agent's keys.
constexpr const char* kKeyFiles[] = {"id_rsa.pub",     "id_dsa.pub",     "id_ecdsa.pub",
                                     "id_ecdsa_sk.pub", "id_ed25519.pub", "id_ed25519_sk.pub"};

// A key offered for upload: one of the agent's, one from a key file, or the
// closing "other key" entry, whose format and key bytes are empty.
struct SSHKey {
    AgentKey key;

    // The non-empty parts among the format, the fingerprint and the comment.
    std::string String() const {
        std::string text;
        auto add = [&text](const std::string& part) {
            if (part.empty()) return;
            // The blank goes in only before a later part, so the closing entry, with no format and
            // no key bytes, reads "other key" without a leading blank.
            if (!text.empty()) text += ' ';
            text += part;
        };
        add(key.format);
        // The SHA-256 of no bytes is still a digest, so add would not drop it; the key bytes are
        // tested instead.
        if (!key.blob.empty()) add(fingerprintSha256(key.blob));
        add(key.comment);
        return text;
    }

    std::string Base64Blob() const { return base64Encode(key.blob); }

    // The public key line: the format, the key in base64 and the comment if any.
    std::string storageForm() const {
        std::string line = key.format + " " + Base64Blob();
        if (!key.comment.empty()) line += " " + key.comment;
        return line;
    }

    bool isOtherKey() const { return key.comment == kOtherKey || key.blob.empty(); }
};

// Collects candidates from the agent and the key files, lets the user pick one, and falls back to
// a typed key or path. Meant for a single choose(): candidates_ is never cleared, and
// chooseCandidate appends the closing entry to it.
class KeyChooser {
public:
    explicit KeyChooser(ZarnCtl& app)
        : app_(app),
          terminal_(runTerminal(app)) {}

    // The text to upload, or nothing when no key was chosen.
    Result<std::optional<std::string>> choose() {
        // The agent goes first because addKeyFiles drops keys already offered: the order decides
        // which of two entries for the same key stays.
        ZARN_TRY(addAgentKeys());
        ZARN_TRY(addKeyFiles());
        // Without candidates the list would hold nothing but the closing entry, so the user is
        // taken straight to chooseByHand.
        if (!candidates_.empty()) {
            auto chosen = chooseCandidate();
            if (!chosen) return chosen.error();
            if (!chosen->isOtherKey()) return std::optional<std::string>(chosen->storageForm());
        }
        return chooseByHand();
    }

private:
    // The agent's keys, in its order. An agent that cannot list them is passed over.
    Err addAgentKeys() {
        if (!sshAgentAvailable()) return {};
        app_.msg(2, "looking in ssh-agent for keys");
        auto stream = connectSshAgent();
        // Failing to connect to an agent reported as available ends the command, while a failed
        // listing below only skips the agent.
        if (!stream) return stream.error();
        auto keys = requestAgentKeys(**stream);
        if (!keys) {
            app_.msg(1, "could not list keys in ssh-agent");
            return {};
        }
        if (keys->empty()) app_.msg(1, "no keys found in ssh-agent");
        for (auto& key : *keys) candidates_.push_back(SSHKey{std::move(key)});
        return {};
    }

    // The usual key files; a key already offered keeps its first place.
    Err addKeyFiles() {
        auto home = homeDirectory();
        if (!home) return home.error().wrap("could not find users home folder");
        for (const char* name : kKeyFiles) {
            std::string path = joinPath(joinPath(*home, ".ssh"), name);
            auto content = readWholeFile(path);
            // Most users have only some of these files, so one that cannot be read is mentioned at
            // level 1 and passed over.
            if (!content) {
                app_.msg(1, "could not parse public key at " + path, content.error());
                continue;
            }
            auto key = parseAuthorizedKey(*content);
            if (!key) continue;
            if (isOffered(key->blob)) continue;
            // The path joins the comment so that entries can be told apart, as in "bob@host
            // (/home/bob/.ssh/id_rsa.pub)". storageForm carries the same comment.
            candidates_.push_back(SSHKey{AgentKey{key->type, key->blob, key->comment + " (" + path + ")"}});
        }
        return {};
    }

    // Compares the key bytes and not the text, so the same key under another comment counts as
    // already offered.
    bool isOffered(const std::string& blob) const {
        return std::any_of(candidates_.begin(), candidates_.end(),
                           [&blob](const SSHKey& candidate) { return candidate.key.blob == blob; });
    }

    Result<SSHKey> chooseCandidate() {
        // Added before the list is built, so that list items and candidates_ share their indexes:
        // with three keys, index 3 is the closing entry. The lookup by chosen->index below relies
        // on this.
        candidates_.push_back(SSHKey{AgentKey{"", "", std::string(kOtherKey)}});
        SelectList list;
        list.label = "Upload an SSH key";
        for (const auto& candidate : candidates_) list.items.push_back(candidate.String());
        list.help = navigationHelp(terminal_.styles());
        auto chosen = terminal_.select(list);
        if (!chosen) return chosen.error();
        return candidates_[chosen->index];
    }

    // A key typed in, or the content of a file named by path.
    Result<std::optional<std::string>> chooseByHand() {
        SelectList list;
        list.label = "Upload an SSH key";
        list.items = {std::string(kEnterKeyFilePath), std::string(kEnterKey)};
        list.help = navigationHelp(terminal_.styles());
        auto chosen = terminal_.select(list);
        if (!chosen) return chosen.error();

        TextPrompt prompt;
        prompt.label = chosen->text == kEnterKey ? "key" : "file path";
        auto answer = terminal_.prompt(prompt);
        if (!answer) return answer.error();
        // For a typed key the answer is already the text to upload; for a path it is replaced by
        // the file's content below.
        std::string text = *answer;
        if (chosen->text == kEnterKeyFilePath) {
            auto content = readWholeFile(*answer);
            if (!content) return content.error().wrap("could not open file");
            text = std::move(*content);
        }
        if (auto key = parseAuthorizedKey(text); !key) return key.error().wrap("could not parse public key");
        return std::optional<std::string>(std::move(text));
    }

    ZarnCtl& app_;
    Terminal terminal_;
    std::vector<SSHKey> candidates_;
};

Err initKey(CommandCall& call, SshKeyGroup& group) {
    // The chooser is a temporary, so it and its terminal are gone before the key is sent; chosen
    // owns its text and stays valid.
    auto chosen = KeyChooser(call.app).choose();
    if (!chosen) return chosen.error();
    if (!*chosen) return {};
    v1::SshKey created;
    ZARN_TRY(sendKey(call, group, **chosen, created));
    if (call.app.dryRunning()) return {};  // nothing was added
    call.app.out() << "Added " << created.type() << " key to your account\n";
    call.app.out().flush();
    return {};
}

constexpr OptionDecl kAddOptions[] = {textOption("file", "file containing ssh public key", {}, ArgKind::File)};  // "-": standard input

constexpr Command<SshKeyGroup> kCommands[] = {
    {"add", addKey, {}, kChanging<kAddOptions>, "add an ssh key by providing a PUBLIC KEY"},
    {"init", initKey, {}, kDryRunOnly, "add an ssh key interactively"},
    {"delete", deleteKey, reads({"ID", ArgKind::SshKeyId}), kDryRunOnly, "delete a ssh key by ID"},
    {"list", listKeys, {}, kPagingAll, "list ssh keys that have been added"},
};

// defaultCommand names an entry of kCommands by its text, so renaming list means changing both.
constexpr Group<SshKeyGroup> kGroup{
    .name = "ssh-keys",
    .alias = "ssh",
    .help = "manage ssh keys used to access VMs",
    .basic = true,
    .defaultCommand = "list",
    .commands = kCommands,
    .frame = {"ssh-keys group usage: \"zarnctl [global option...] ssh-keys <command> [command option...]\"",
               "ssh-keys", "ssh-keys"},
};

}  // namespace

GroupEntry sshKeysGroup() { return entryOf<kGroup>(); }

}  // namespace zarn
