// A fresh directory under the system's temporary folder, removed with everything
// in it when the test ends.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

class TempDir
{
public:
    TempDir()
    {
#ifdef _WIN32
        // No mkdtemp here: try random names until one is newly created.
        std::random_device random;
        for (int attempt = 0; attempt < 100 && m_path.empty(); ++attempt) {
            auto candidate =
                std::filesystem::temp_directory_path() / ("orvane-test-" + std::to_string(random()));
            std::error_code error;
            if (std::filesystem::create_directory(candidate, error))
                m_path = candidate;
        }
#else
        std::string pattern = (std::filesystem::temp_directory_path() / "orvane-test-XXXXXX").string();
        m_path = mkdtemp(pattern.data());
#endif
    }
    ~TempDir()
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const
    {
        return m_path;
    }
    // The directory joined with a relative name, as text.
    std::string operator/(const std::string& name) const
    {
        return (m_path / name).string();
    }

private:
    std::filesystem::path m_path;
};
