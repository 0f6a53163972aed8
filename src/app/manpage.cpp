/*
 * Builds the manual page as man(7) markup from two hand-written texts, kHead and kTail, with
 * sections made from the option tables, the answer kinds and the command index between them.
 * writeManPage() gathers the parts in a string stream in page order and sends the result out in
 * one piece. The write functions before it each add a section or an entry, and pass declared words
 * through roff(), bold() or italic() to turn them into markup. Line breaks matter throughout: a
 * request such as .TP counts only at the start of a line, so each write function ends its output
 * with a newline.
 */
#include "app/manpage.h"

#include <cstdlib>
#include <ctime>
#include <sstream>

#include "app/answer_kinds.h"
#include "app/catalog.h"
#include "app/command_index.h"
#include "app/global_options.h"
#include "config/config.h"
#include "core/build_info.h"

namespace zarn {
namespace {

// Text safe for a man(7) line: backslashes escaped, a leading dot or quote kept
// from reading as a request.
std::string roff(std::string_view text) {
    std::string out;
    for (char c : text) {
        // A bare backslash would start an escape sequence, while \e prints one: a\b goes out as
        // a\eb.
        if (c == '\\') out += "\\e";
        else if (c == '\t') out += ' ';
        else out += c;
    }
    // \& prints nothing and takes no width, but it moves the dot or quote off the first column, so
    // ".ssh" goes out as "\&.ssh". Only the front of the text is looked at, so callers pass text
    // of a single line.
    if (!out.empty() && (out.front() == '.' || out.front() == '\'')) out.insert(0, "\\&");
    return out;
}

// An option or word in bold, its dashes as real minus signs.
std::string bold(std::string_view word) {
    std::string out;
    // "-json" becomes \fB\-json\fR. Nothing but dashes is changed, so the word must hold no
    // backslash. A leading dot needs no guard here, because \fB comes before it.
    for (char c : word) out += c == '-' ? std::string("\\-") : std::string(1, c);
    return "\\fB" + out + "\\fR";
}

// Used for placeholders such as type words and positional names; their dashes stay plain, unlike
// in bold().
std::string italic(std::string_view word) { return "\\fI" + roff(word) + "\\fR"; }

// The date of the page: the build's date, or today for a development build.
std::string pageDate() {
    std::string date = BuildInfo::date();
    // A longer date is cut to its first ten characters; an empty or shorter one counts as no date
    // and the clock is used.
    if (date.size() >= 10) return date.substr(0, 10);
    std::time_t now = std::time(nullptr);
    // YYYY-MM-DD needs ten characters and a terminator, which fit in 16. gmtime gives UTC, so near
    // midnight the day can differ from the local one.
    char text[16];
    std::strftime(text, sizeof text, "%Y-%m-%d", std::gmtime(&now));
    return text;
}

// The home directory reads as "~" in a default such as the configuration path.
std::string withTilde(std::string text) {
    const char* home = std::getenv("HOME");
    // An empty HOME has to be caught as well as an unset one: every text starts with the empty
    // string, so each default would get a "~" in front.
    if (!home || !*home || !text.starts_with(home)) return text;
    std::string out(1, '~');
    out.append(text, std::string_view(home).size());
    return out;
}

// .TP takes the next line as the tag and the text after it as the indented body. The name and its
// type word therefore stay on one line, and the help starts a new one.
void writeOption(std::ostream& out, const IndexOption& option) {
    out << ".TP\n" << bold("-" + option.name);
    if (!option.typeWord.empty()) out << " " << italic(option.typeWord);
    // The name stands in for a missing help text, so the body is not a blank line.
    out << "\n" << roff(option.help.empty() ? option.name : option.help);
    // withTilde() runs first because it compares against the plain path; roff() then escapes the
    // result once. An option with an empty default text gets no "(default: ...)" at all.
    if (!option.defaultText.empty()) out << " (default: " << roff(withTilde(option.defaultText)) << ")";
    out << "\n";
}

// Writes one command as a .TP entry whose tag is its usage: a command w in group g, with options
// and one positional p, is tagged "zarnctl g w [option ...] p".
void writeCommand(std::ostream& out, const IndexGroup& group, const IndexCommand& command) {
    out << ".TP\n" << bold("zarnctl " + group.word + " " + command.word);
    // Stands for the command's own options alone; those of the group are listed once by
    // writeGroups(), under the group's heading.
    if (!command.options.empty()) out << " [" << italic("option") << " ...]";
    for (const auto& positional : command.positionals)
        out << " " << (positional.optional ? "[" : "") << italic(positional.name) << (positional.optional ? "]" : "");
    out << "\n" << roff(command.help.empty() ? command.word : command.help);
    // Continues the help line, so the note belongs to the entry's body and not to its tag.
    if (group.defaultCommand == command.word) out << " (the default command)";
    out << "\n";
    // Leaves before .RS is written, so that a command without options opens no indented block.
    // Each .RS needs its .RE, or what follows would stay indented.
    if (command.options.empty()) return;
    out << ".RS\n";
    for (const auto& option : command.options) writeOption(out, option);
    out << ".RE\n";
}

void writeGroups(std::ostream& out, const std::vector<IndexGroup>& groups) {
    out << ".SH GROUPS AND COMMANDS\n";
    for (const auto& group : groups) {
        // .SS takes the rest of its line as the heading, so the aliases must join the group word
        // before the newline: a word g with aliases x and y is headed "g, x, y".
        out << ".SS " << roff(group.word);
        for (const auto& alias : group.aliases) out << ", " << roff(alias);
        // The full stop is added here, so a group's help text is declared without one.
        out << "\n" << roff(group.help) << ".\n";
        if (!group.groupOptions.empty()) {
            out << ".PP\nOptions of the group, given before or after the command word:\n.RS\n";
            for (const auto& option : group.groupOptions) writeOption(out, option);
            out << ".RE\n";
        }
        for (const auto& command : group.commands) writeCommand(out, group, command);
    }
}

// ".B zarnctl WORD" and its options, "[-name type]" each.
std::string ownSynopsis(const FrontEntry& entry) {
    // .B sets its whole line in bold, so the options go on a line of their own, where bold() and
    // italic() choose the fonts.
    std::string line = ".B zarnctl " + roff(entry.word) + "\n";
    bool first = true;
    for (const IndexOption& option : indexOptions(entry.options)) {
        // The space goes before each option except the first, so the line neither starts nor ends
        // with one.
        if (!first) line += ' ';
        first = false;
        line += '[';
        line += bold("-" + option.name);
        if (!option.typeWord.empty()) {
            line += ' ';
            line += italic(option.typeWord);
        }
        line += ']';
    }
    // There is no newline at the end: frontSynopsis() puts one between entries, and kHead has one
    // after its marker.
    return line;
}

// The synopsis lines of the words answered before configuration that have
// options of their own.
std::string frontSynopsis() {
    std::string lines;
    for (const FrontEntry& entry : frontEntries()) {
        // An entry without options shows in the synopsis only if kHead has a hand-written line for
        // it. When such an entry gains options, that line has to go, or the word is listed twice.
        if (entry.options.empty()) continue;
        // Without the .br, man would run the entries together as one filled paragraph. Two entries
        // A and B give A, a .br line, then B.
        if (!lines.empty()) lines += "\n.br\n";
        lines += ownSynopsis(entry);
    }
    return lines;
}

// Changes the letters a to z and passes other bytes through, whatever the locale: "init" gives
// "INIT".
std::string upperCase(std::string_view word) {
    std::string upper(word);
    for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return upper;
}

// Each kind of answer with the columns a table shows by default.
void writeTableColumns(std::ostream& out) {
    // These are ordinary string literals, so a backslash of the markup is written twice; in the
    // raw literals kHead and kTail it is written once.
    out << ".SH TABLE COLUMNS\n"
           "With \\fB\\-output table\\fR (or with \\fB\\-columns\\fR or \\fB\\-no\\-header\\fR when no\n"
           "format is named) each kind of answer shows the columns below,\n"
           "or those named by \\fB\\-columns\\fR: the field names of the answer's JSON form,\n"
           "with dot paths into nested messages and lists (a list's values joined with a comma),\n"
           "matched without regard to case, \\fB_\\fR and \\fB\\-\\fR.\n"
           "The header names a column in words (\\fBmachineType\\fR is \\fBMACHINE TYPE\\fR);\n"
           "a price shows its value; a number or a boolean the service left at its default\n"
           "shows \\fB0\\fR or \\fBfalse\\fR, and an absent text, message or list \\fB\\-\\fR.\n"
           "Each kind is named with the commands that print it.\n";
    for (const auto& kind : answerKinds()) {
        std::string columns;
        // The separator goes in front of each column but the first: a and b give "a, b".
        for (const auto& column : kind.defaults) columns += (columns.empty() ? "" : ", ") + column;
        // The name and its commands form the tag of the .TP entry, so they have to stay on one
        // line.
        std::string title = bold(kind.name);
        if (!kind.commands.empty()) title += " (" + roff(kind.commands) + ")";
        out << ".TP\n" << title << "\n" << roff(columns) << "\n";
    }
}

// The page from NAME to the end of DESCRIPTION. The text goes out as it stands, without roff(), so
// backslashes, dashes and leading dots must already be right for man(7). It has to contain
// @FRONT@, which writeManPage() replaces, and to end with a newline, since a .SH request follows.
// Facts stated in the prose are not taken from the declarations: the "3 by default" for -retries,
// for one, repeats the default in the global option table and has to be changed along with it.
constexpr std::string_view kHead = R"roff(.SH NAME
zarnctl \- command\-line client of the Zarn compute marketplace
.SH SYNOPSIS
.B zarnctl
[\fIglobal option\fR ...]
\fIgroup\fR [\fIgroup option\fR ...]
[\fIcommand\fR [\fIcommand option\fR ...]] [\fIargument\fR ...]
.br
@FRONT@
.br
.B zarnctl version
.br
.B zarnctl help
[\fIgroup\fR [\fIcommand\fR]]
.br
.B zarnctl completion
\fBbash\fR|\fBzsh\fR|\fBfish\fR
.SH DESCRIPTION
.B zarnctl
manages virtual machines, disks and snapshots, images, networks and security
groups, SSH keys, projects, API keys, permissions, billing accounts, data
centers and object storage of the Zarn compute marketplace, and searches the
market for machines.
It runs one command per call, speaks gRPC to the service, keeps API keys and
named contexts in its configuration file, and prints answers as YAML, or as
JSON with \fB\-json\fR.
.PP
Options may stand anywhere after the command word: before, among and after
the positional arguments (\fBzarnctl vm stop web\-1 \-wait\fR is
\fBzarnctl vm stop \-wait web\-1\fR).
The global options may stand anywhere after the program's name: before the
group word, between the group and command words, or after the arguments
(\fBzarnctl vm list \-json\fR).
A group's own options may also follow its command word.
When an option is given twice, the later value wins.
A word that begins with \fB\-\fR is an option wherever it stands;
\fB\-\-\fR ends the options, and every word after it is an argument.
.PP
Start with \fBzarnctl init\fR, which asks for an API key and writes the
configuration file; \fBzarnctl config use\fR \fIname\fR switches between
contexts.
For a set\-up without questions (scripts, CI),
\fBzarnctl init \-with\-token\fR reads the API key from the first line of
standard input, and \fB\-project\fR, \fB\-data\-center\fR,
\fB\-billing\-account\fR and \fB\-name\fR answer the other questions;
\fBzarnctl config list\fR, \fBconfig set\fR and \fBconfig delete\fR
show and change the contexts.
.PP
A key entry may keep its API key out of the file:
\fBinit \-store keyring\fR keeps it in the system's credential store (the
Windows Credential Manager, or the Secret Service on the session's D\-Bus)
and writes the entry as \fBkey\-store: keyring\fR;
\fBinit \-key\-command\fR \fI'words'\fR writes a \fBkey\-command\fR entry,
whose program (run without a shell, within 10 seconds, when the first call
needs the key) prints the key on its first line.
A store or a command that fails stops the run before anything is sent:
there is no fall\-back to the file.
A locked keyring is unlocked through its own prompt only when standard input
is a terminal.
.PP
\fB\-wait\fR polls the machine or network after the call, reports each
state change on standard error and, once the state settles, prints the
resource on standard output as \fBget\fR prints it.
\fBzarnctl ssh\-keys add \-file \-\fR reads the key from standard input.
.PP
\fBzarnctl vm ssh\fR \fIid\fR [\fB\-user\fR \fIname\fR] [\fB\-identity\fR
\fIfile\fR] [\fB\-port\fR \fIn\fR] [\fB\-wait\fR] [\fB\-\-\fR \fIssh argument\fR...]
asks for the machine, refuses one that is not running or has no external
address, and then runs the system's \fBssh\fR(1) (the one on the \fBPATH\fR,
or the program \fBZARNCTL_SSH\fR names) in its place as
\fBssh \-o HostKeyAlias=zarn\-\fR\fIproject\fR\fB\-\fR\fIid\fR [\fB\-i\fR
\fIfile\fR] [\fB\-p\fR \fIport\fR] \fIname\fR\fB@\fR\fIaddress\fR
[\fIargument\fR...]: the host key is remembered for the machine, not for an
address that a later machine may get.
The user is \fBroot\fR unless \fB\-user\fR says otherwise; the exit status is
ssh's.
With \fB\-wait\fR it first waits for the machine to be running and then for
its SSH port to answer, a line per stage on standard error, within
\fB\-timeout\fR; \fB\-dry\-run\fR prints the command line as
\fB{"command":["ssh",...]}\fR and runs nothing.
.PP
A read (every get, list, verify and search call, and each poll of
\fB\-wait\fR) that the service answers UNAVAILABLE or RESOURCE_EXHAUSTED is
tried again up to \fB\-retries\fR more times (3 by default, 0 for one
attempt): after 0.2, 0.4 and 0.8 seconds (doubling up to 5, each moved by up
to a fifth), or after the wait the service asks for
(\fBgrpc\-retry\-pushback\-ms\fR; 0 or less asks for no retry), and within
the \fB\-timeout\fR of a \fB\-wait\fR.
A change is sent once.
An interrupt during a wait ends the run at once.
The trace (\fB\-debug\fR) shows every attempt and wait, and each answer's
request ID; with JSON output an error carries \fB"attempts"\fR when a read
was made more than once and \fB"requestId"\fR when the service sent one.
.PP
\fB\-jq\fR \fIexpression\fR filters the answer with a program of the jq
language (its regular expressions and date functions included): each JSON
document the command prints on standard output (the answer, the resource of
\fB\-wait\fR, each request line of \fB\-dry\-run\fR) is an input, and the
results print as \fBjq \-r\fR prints them: strings as they are, other values as
JSON indented by two spaces.
A line of text (the version line, \fBconfig current\fR, \fBauth\fR) is the
input as a JSON string.
\fB\-jq\fR implies JSON, errors included; it cannot go with \fB\-o table\fR,
\fB\-o yaml\fR, \fB\-columns\fR or \fB\-no\-header\fR on the command line.
An expression that does not compile is a usage error, before the configuration
is read or anything is sent; an error of the expression at run time
(\fB\-jq:\fR \fImessage\fR) ends the run with status 1 after the call, and
what it printed before stays printed.
.PP
.B zarnctl completion
prints a completion script for bash, zsh or fish; the script asks
.B zarnctl
itself for group and command words, option names, file names after the
options that take a file, and, from the service within a second, the IDs of
your machines, disks, networks, security groups, SSH keys and projects, the
images, machine types, data centers, regions and billing accounts that
\fB\-image\fR, \fB\-machine\-type\fR, \fB\-data\-center\fR, \fB\-region\fR and
\fB\-billing\-account\fR take.
zsh and fish show each word's help line beside it.
zsh needs its completion system loaded before the script
(\fBautoload \-Uz compinit && compinit\fR); bash loads the installed script
through the \fBbash\-completion\fR package.
)roff";

// The closing sections, from ENVIRONMENT to SEE ALSO, written by hand under the same rules as
// kHead. The variables named here also appear in the help texts of the global options, so a
// renamed one needs both places changed. The higher exit statuses are 128 plus a signal number:
// SIGINT is 2 and gives 130, SIGPIPE is 13 and gives 141, SIGTERM is 15 and gives 143. In the
// examples, \e at a line's end prints the shell's continuation backslash.
constexpr std::string_view kTail = R"roff(.SH ENVIRONMENT
.TP
.B ZARNCTL_API_KEY
The API key to use instead of the key entry of the current context, so that
no configuration file is needed (for example in CI).
It is never printed and never written to the configuration file.
.TP
.B ZARNCTL_REMOTE_ADDR
The service address (\fIhost\fR:\fIport\fR) to use with \fBZARNCTL_API_KEY\fR.
.TP
.B ZARNCTL_DISABLE_TLS
Set to \fBtrue\fR to speak plaintext to \fBZARNCTL_REMOTE_ADDR\fR.
.TP
.B ZARNCTL_CONFIG
The configuration file, as \fB\-config\fR.
.TP
.B ZARNCTL_CONTEXT
The context to use, as \fB\-context\fR.
.TP
.B ZARNCTL_JSON
Set to \fBtrue\fR for JSON answers, as \fB\-json\fR.
.TP
.B ZARNCTL_OUTPUT
The output format, \fByaml\fR, \fBjson\fR or \fBtable\fR, as \fB\-output\fR.
.TP
.B ZARNCTL_RETRIES
How many more times a read is tried while the service is busy, as
\fB\-retries\fR.
.TP
.B SSL_CERT_FILE
A file of trusted root certificates for TLS, used instead of the system's.
.TP
.B SSL_CERT_DIR
Directories of trusted root certificates, separated by colons; used beside
\fBSSL_CERT_FILE\fR when both are set.
.TP
.B ZARNCTL_SSH
The program \fBvm ssh\fR runs instead of \fBssh\fR: a path, or a name looked
up on the \fBPATH\fR.
.TP
.B NO_COLOR
When set, interactive screens use no colours.
.TP
.B SSH_AUTH_SOCK
The SSH agent whose keys \fBssh\-keys\fR can add.
.SH FILES
.TP
.I ~/.config/zarn/zarn.yml
The configuration file: API keys, named contexts (key, billing account, data
center, project, region), the current context and the output format.
It is written with mode 0600 and replaced in one step, never half\-written.
Keys it does not know are kept (comments are not); its directory is made,
mode 0700, by the first save.
.SH EXIT STATUS
.TP
.B 0
Success, or a help request.
.TP
.B 1
An error: a failed check, a file that cannot be read, a failed connection or
remote call, or a \fB\-wait\fR that timed out.
.TP
.B 2
A usage error: a malformed or unknown option, an unknown group or command
word, words left over after the arguments a command reads, or a \fB\-jq\fR
expression that does not compile.
.TP
.B 130
Interrupted (SIGINT).
.TP
.B 141
Standard output was closed early, for example by \fBhead\fR(1).
.TP
.B 143
Terminated (SIGTERM).
.SH EXAMPLES
Set up a configuration with an API key, interactively or from a script:
.PP
.RS
.EX
zarnctl init
echo "$KEY" | zarnctl init \-with\-token \-project shop
.EE
.RE
.PP
In CI, with the key in the environment and no configuration file:
.PP
.RS
.EX
ZARNCTL_API_KEY=... zarnctl vm list \-project shop \-json
.EE
.RE
.PP
Pick out of an answer with \fB\-jq\fR: the IDs of a listing, a field of one
machine, the machines in a state, a count:
.PP
.RS
.EX
zarnctl vm list \-jq '.[].id'
zarnctl vm get web\-1 \-jq .externalIP
zarnctl vm list \-jq '.[] | select(.activeState == "running") | .id'
zarnctl projects list \-jq '.projects | length'
.EE
.RE
.PP
Find machines with 4 vCPUs and 16 GiB of memory, then create one and wait
until it runs:
.PP
.RS
.EX
zarnctl search \-vcpus 4 \-mem 16
zarnctl vm create \-id web\-1 \-machine\-type std\-a1 \e
    \-image linux\-server\-24 \-wait
zarnctl vm list
zarnctl vm get web\-1 \-json
.EE
.RE
.PP
Log in to the machine, or run one command on it once it answers:
.PP
.RS
.EX
zarnctl vm ssh web\-1
zarnctl vm ssh web\-1 \-wait \-user admin \-\- uptime
.EE
.RE
.PP
Add an SSH public key, and switch context:
.PP
.RS
.EX
zarnctl ssh\-keys add \-file ~/.ssh/id_ed25519.pub
zarnctl config use staging
.EE
.RE
.PP
Load completion in bash, and in zsh:
.PP
.RS
.EX
source <(zarnctl completion bash)
autoload \-Uz compinit && compinit; source <(zarnctl completion zsh)
.EE
.RE
.SH SEE ALSO
.BR ssh\-keygen (1),
.BR ssh\-agent (1)
)roff";

}  // namespace

// Collects the whole page in memory before touching the caller's stream, so an exception while a
// part is being built leaves no half page behind. The sections appear in the order they are
// appended here.
Err writeManPage(ZarnCtl& app, std::ostream& out) {
    std::ostringstream page;
    // .TH has to come before the sections, since it sets up the page's title, header and footer.
    // The quotes keep "zarnctl" and the version together as one argument; the date has no space
    // and needs none.
    page << ".TH ZARNCTL 1 " << pageDate() << " \"zarnctl " << roff(BuildInfo::version()) << "\" \"User Commands\"\n";
    std::string head(kHead);
    // 7 is the length of "@FRONT@". Should the marker be absent, find() gives npos and replace()
    // throws std::out_of_range. Only the first marker is replaced, so the text must hold just one.
    head.replace(head.find("@FRONT@"), 7, frontSynopsis());
    page << head;
    page << ".SH GLOBAL OPTIONS\n";
    // Takes each option by value, because the entry for -config is changed before it is written.
    for (IndexOption option : indexOptions(globalOptions())) {
        if (option.name == "config") {
            // The default path is worked out at run time and so is not in the option table. When
            // there is none, the entry keeps the default text it came with.
            if (auto defaultPath = defaultConfigPath()) option.defaultText = *defaultPath;
        }
        writeOption(page, option);
    }
    // Gives each front word that has options a section of its own, headed for example "INIT
    // OPTIONS". The same test in frontSynopsis() decides which words appear there, so the synopsis
    // and these sections cover the same words.
    for (const FrontEntry& entry : frontEntries()) {
        if (entry.options.empty()) continue;
        page << ".SH " << roff(upperCase(entry.word)) << " OPTIONS\n";
        for (const IndexOption& option : indexOptions(entry.options)) writeOption(page, option);
    }
    writeTableColumns(page);
    // The index is built from the running program's command declarations, so a new command reaches
    // the page without a change here.
    writeGroups(page, commandIndex(app));
    page << kTail;
    out << page.str();
    // The stream may still hold the text in its buffer. Flushing first lets a full disk or a
    // closed pipe show in the stream's state, which the next line tests; without it the call could
    // report success for a page that was never stored.
    out.flush();
    if (!out) return Error("write error: the manual page could not be written");
    return {};
}

}  // namespace zarn
