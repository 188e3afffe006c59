#include "server/core/private_files.h"

#include <system_error>

#include "server/core/config_error.h"
#include "server/core/digest.h"
#include "server/platform/private_fs.h"
#include "server/platform/process_info.h"

namespace tarnwick::server {
namespace {

// The message of a failed check, followed by the path, so that the user
// learns which file to mend.
[[noreturn]] void throwFileCheck(platform::PrivateFileStatus status, const std::filesystem::path& file) {
    const char* message = "Cannot verify private file permissions";
    switch (status) {
        case platform::PrivateFileStatus::missing:
        case platform::PrivateFileStatus::notRegular: message = "Invalid private file"; break;
        case platform::PrivateFileStatus::notPrivate:
            message = "Private file grants access to another principal";
            break;
        case platform::PrivateFileStatus::ok:
        case platform::PrivateFileStatus::unreadable: break;
    }
    throw ConfigError(std::string(message) + " (" + file.string() + ")");
}

bool isLink(const std::filesystem::path& path) {
    // A path that does not exist is not a link, so the first write of a new file gets through.
    return std::filesystem::is_symlink(ownPathStatus(path, "Cannot examine path"));
}

// Length of the UTF-8 sequence starting at `lead`, or 0 when it is not a
// valid lead byte.
std::size_t utf8SequenceLength(unsigned char lead) {
    if (lead < 0x80) return 1;
    // The gaps are deliberate: 0x80 to 0xBF are continuation bytes, 0xC0 and 0xC1 could only start
    // overlong forms, and leads above 0xF4 lie beyond U+10FFFF.
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 0;
}

bool isValidUtf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const std::size_t length = utf8SequenceLength(lead);
        // The length test must come before the loop below, which would otherwise read past the end
        // of a sequence cut short.
        if (length == 0 || i + length > text.size()) return false;
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return false;
        }
        // Some sequences have a valid lead and valid continuation bytes but are still forbidden;
        // the second byte reveals them. E0 80 AF would be an overlong "/", ED A0 80 is the
        // surrogate U+D800 and F4 90 80 80 is U+110000.
        if (length >= 3) {
            const auto second = static_cast<unsigned char>(text[i + 1]);
            if (lead == 0xE0 && second < 0xA0) return false;  // overlong
            if (lead == 0xED && second > 0x9F) return false;  // surrogate
            if (lead == 0xF0 && second < 0x90) return false;  // overlong
            if (lead == 0xF4 && second > 0x8F) return false;  // above U+10FFFF
        }
        i += length;
    }
    return true;
}

}  // namespace

void protectPrivateDirectory(const std::filesystem::path& folder) {
    switch (platform::makePrivateDirectory(folder)) {
        case platform::PrivateDirectoryStatus::ok: return;
        case platform::PrivateDirectoryStatus::linked: throw ConfigError("Refusing linked private directory");
        case platform::PrivateDirectoryStatus::notOwned:
        case platform::PrivateDirectoryStatus::cannotProtect: break;
    }
    throw ConfigError("Cannot protect private directory (" + folder.string() + ")");
}

void verifyPrivateFile(const std::filesystem::path& file) {
    const platform::PrivateFileRead checked = platform::readPrivateFile(file, 0, false);
    if (checked.status != platform::PrivateFileStatus::ok) throwFileCheck(checked.status, file);
}

PrivateFileText readPrivateFileIfPresent(const std::filesystem::path& file, std::size_t maxBytes) {
    platform::PrivateFileRead read = platform::readPrivateFile(file, maxBytes, true);
    PrivateFileText result;
    if (read.status == platform::PrivateFileStatus::missing) return result;
    if (read.status != platform::PrivateFileStatus::ok) throwFileCheck(read.status, file);
    result.present = true;
    result.tooLarge = read.tooLarge;
    result.text = std::move(read.bytes);
    return result;
}

std::optional<std::string> readPrivateFileText(const std::filesystem::path& file, std::size_t maxBytes) {
    PrivateFileText read = readPrivateFileIfPresent(file, maxBytes);
    if (!read.present) throwFileCheck(platform::PrivateFileStatus::missing, file);
    if (read.tooLarge) return std::nullopt;
    return std::move(read.text);
}

void writePrivateFile(const std::filesystem::path& file, std::string_view bytes) {
    // A bare file name has an empty parent path; made absolute, it has a real folder to protect.
    const std::filesystem::path target = std::filesystem::absolute(file);
    protectPrivateDirectory(target.parent_path());
    if (isLink(target)) throw ConfigError("Refusing linked private file");
    // The limit is exclusive: 4294967295 bytes are accepted, 4294967296 are not.
    if (static_cast<std::uint64_t>(bytes.size()) >= kMaxPrivateFileBytes) {
        throw ConfigError("Cannot commit private file");
    }
    // A fresh token for each call keeps concurrent writers of one target from sharing a temporary
    // name.
    switch (platform::replaceFileAtomically(target, bytes, randomToken32())) {
        case platform::ReplaceStatus::ok: return;
        case platform::ReplaceStatus::cannotCreate: throw ConfigError("Cannot create private file");
        case platform::ReplaceStatus::cannotCommit: break;
    }
    throw ConfigError("Cannot commit private file");
}

std::filesystem::path localAppDataFolder() {
    std::optional<std::filesystem::path> folder = platform::userDataFolder();
    if (!folder) throw ConfigError("Cannot resolve local application data");
    return *folder;
}

std::string readFileText(const std::filesystem::path& file) {
    std::optional<std::string> bytes = platform::readWholeFile(file);
    // Callers cannot tell an empty file from one that could not be opened.
    return bytes ? std::move(*bytes) : std::string();
}

std::filesystem::file_status ownPathStatus(const std::filesystem::path& path, const char* what) {
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::symlink_status(path, error);
    // The library may set `error` for a path that is merely absent, so those two codes are let
    // through. not_a_directory arises for "a/b" when "a" is a file. Other failures, such as denied
    // access, throw.
    if (error && error != std::errc::no_such_file_or_directory && error != std::errc::not_a_directory) {
        throw std::filesystem::filesystem_error(what, path, error);
    }
    return status;
}

std::string toUtf8(const std::filesystem::path& path) {
    // The native path is already a byte string on POSIX, so it is only checked and copied, never
    // converted. An empty path gives "".
    const std::string& text = path.native();
    if (!isValidUtf8(text)) {
        throw std::filesystem::filesystem_error("Cannot convert character sequence", path,
                                                std::make_error_code(std::errc::illegal_byte_sequence));
    }
    return text;
}

}  // namespace tarnwick::server
