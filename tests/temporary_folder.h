// Folders of a test's own under the temporary directory, never a fixed one.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

// Makes a new folder, named `prefix` and six random characters, in the
// temporary directory ($TMPDIR, else /tmp); its path, or an empty one where
// it cannot be made.
inline std::filesystem::path makeTemporaryFolder(const std::string &prefix) {
    std::error_code error;
    const std::filesystem::path temporary = std::filesystem::temp_directory_path(error);
    if (error) {
        return {};
    }
    std::string pattern = (temporary / (prefix + "XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        return {};
    }
    return pattern;
}
