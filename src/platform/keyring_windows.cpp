// The credential store on Windows: a generic credential "zarnctl/NAME" of the
// Credential Manager, kept for the user on this machine. The Credential
// Manager unlocks with the user's logon, so there is no prompt to show.
#include "platform/keyring.h"

#include "core/text.h"
#include "platform/system_error_windows.h"
#include "platform/utf16.h"

// After windows.h, which it needs.
#include <wincred.h>

namespace zarn {
namespace {

std::wstring targetOf(const std::string& name) { return toUtf16("zarnctl/" + name); }

Error credentialError(std::string_view what, const std::string& name, DWORD code) {
    return Error(std::string(what) + " the credential " + quote("zarnctl/" + name) + " of the Windows Credential Manager: " +
                 windowsText(code));
}

}  // namespace

UnlockPrompt unlockPromptForThisRun(std::function<bool()> cancelled) {
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    return {in && in != INVALID_HANDLE_VALUE && GetConsoleMode(in, &mode), std::move(cancelled)};
}

Result<std::string> readKeyringSecret(const std::string& name, UnlockPrompt) {
    PCREDENTIALW credential = nullptr;
    const std::wstring target = targetOf(name);
    if (!CredReadW(target.c_str(), CRED_TYPE_GENERIC, 0, &credential)) {
        DWORD code = GetLastError();
        if (code == ERROR_NOT_FOUND)
            return Error("the Windows Credential Manager holds no credential " + quote("zarnctl/" + name));
        return credentialError("could not read", name, code);
    }
    std::string secret(reinterpret_cast<const char*>(credential->CredentialBlob), credential->CredentialBlobSize);
    SecureZeroMemory(credential->CredentialBlob, credential->CredentialBlobSize);
    CredFree(credential);
    return secret;
}

Err writeKeyringSecret(const std::string& name, const std::string& secret, UnlockPrompt) {
    std::wstring target = targetOf(name);
    std::wstring user = toUtf16(name);
    CREDENTIALW credential{};
    credential.Type = CRED_TYPE_GENERIC;
    credential.TargetName = target.data();
    credential.UserName = user.data();
    credential.CredentialBlobSize = static_cast<DWORD>(secret.size());
    credential.CredentialBlob = reinterpret_cast<LPBYTE>(const_cast<char*>(secret.data()));
    credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
    if (!CredWriteW(&credential, 0)) return credentialError("could not write", name, GetLastError());
    return {};
}

// The Credential Manager is there for every logged-on user.
Err checkKeyringWritable(UnlockPrompt) { return {}; }

Err deleteKeyringSecret(const std::string& name, UnlockPrompt) {
    const std::wstring target = targetOf(name);
    if (CredDeleteW(target.c_str(), CRED_TYPE_GENERIC, 0)) return {};
    DWORD code = GetLastError();
    if (code == ERROR_NOT_FOUND) return {};
    return credentialError("could not delete", name, code);
}

}  // namespace zarn
