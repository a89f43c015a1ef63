#include "ResumeRecord.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "EngineCommon.h"
#include "SingleTask.h"
#include "SingleThreadGet.h"

namespace {

void Put32(unsigned char* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<unsigned char>(v >> (8 * i));
}

void Put64(unsigned char* p, uint64_t v)
{
    for (int i = 0; i < 8; ++i)
        p[i] = static_cast<unsigned char>(v >> (8 * i));
}

uint32_t Get32(const unsigned char* p)
{
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
        v |= static_cast<uint32_t>(p[i]) << (8 * i);
    return v;
}

int64_t Get64(const unsigned char* p)
{
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i)
        v |= static_cast<uint64_t>(p[i]) << (8 * i);
    return static_cast<int64_t>(v);
}

// Copies a text field that must hold its terminator; false when it does not.
bool GetText(const unsigned char* p, std::string& out)
{
    const void* nul = memchr(p, 0, kResumeTextSize);
    if (!nul)
        return false;
    out.assign(reinterpret_cast<const char*>(p), static_cast<const unsigned char*>(nul) - p);
    return true;
}

}  // namespace

std::string DataFilePath(const std::string& targetPath)
{
    return targetPath + ".at";
}

std::string RecordFilePath(const std::string& targetPath)
{
    return targetPath + ".at" + ".cfg2";
}

void ResumeRecord::Clear()
{
    m_entries.clear();
}

void ResumeRecord::SetSizes(int64_t downloaded, int64_t totalSize)
{
    m_downloaded = downloaded;
    m_totalSize = totalSize;
}

void ResumeRecord::SetPath(const std::string& path)
{
    m_path = path;
}

void ResumeRecord::AddEntry(const ResumeEntry& entry)
{
    m_entries.push_back(entry);
}

bool ResumeRecord::Fits() const
{
    if (m_path.size() >= kResumeTextSize || m_path.find('\0') != std::string::npos)
        return false;
    for (const ResumeEntry& e : m_entries)
        if (e.url.size() >= kResumeTextSize || e.url.find('\0') != std::string::npos)
            return false;
    return true;
}

bool ResumeRecord::Store(const std::string& recordPath) const
{
    if (!Fits())
        return false;
    FILE* f = fopen(recordPath.c_str(), "wb");
    if (!f)
        return false;
    unsigned char block[kResumeBlockSize];
    memset(block, 0, sizeof block);
    Put32(block + 0, kResumeBlockSize);
    Put32(block + 4, Count());
    Put64(block + 8, static_cast<uint64_t>(m_downloaded));
    Put64(block + 16, static_cast<uint64_t>(m_totalSize));
    memcpy(block + 24, m_path.c_str(), m_path.size() + 1);
    bool ok = fwrite(block, 1, sizeof block, f) == sizeof block;
    for (size_t i = 0; ok && i < m_entries.size(); ++i) {
        const ResumeEntry& e = m_entries[i];
        memset(block, 0, sizeof block);
        Put32(block + 0, kResumeBlockSize);
        Put64(block + 8, static_cast<uint64_t>(e.start));
        Put64(block + 16, static_cast<uint64_t>(e.end));
        memcpy(block + 24, e.url.c_str(), e.url.size() + 1);
        ok = fwrite(block, 1, sizeof block, f) == sizeof block;
    }
    // A write that fails only when the buffer is flushed counts as well.
    if (fclose(f) != 0)
        ok = false;
    return ok;
}

bool ResumeRecord::Load(const std::string& recordPath)
{
    FILE* f = fopen(recordPath.c_str(), "rb");
    if (!f)
        return false;
    unsigned char block[kResumeBlockSize];
    bool ok = fread(block, 1, sizeof block, f) == sizeof block;
    uint32_t count = ok ? Get32(block + 4) : 0;
    struct stat info;
    // The length must match the count before any entry is read, so that a
    // damaged count cannot make the loader reserve memory for nothing.
    ok = ok && fstat(fileno(f), &info) == 0 &&
         static_cast<uint64_t>(info.st_size) == kResumeBlockSize * (static_cast<uint64_t>(count) + 1);
    std::string path;
    ok = ok && GetText(block + 24, path);
    m_entries.clear();
    if (ok) {
        m_downloaded = Get64(block + 8);
        m_totalSize = Get64(block + 16);
        m_path = path;
        m_entries.reserve(count);
    }
    for (uint32_t i = 0; ok && i < count; ++i) {
        ResumeEntry e;
        ok = fread(block, 1, sizeof block, f) == sizeof block && GetText(block + 24, e.url);
        if (ok) {
            e.start = Get64(block + 8);
            e.end = Get64(block + 16);
            m_entries.push_back(e);
        }
    }
    fclose(f);
    return ok;
}

bool ResumeRecord::IsSaneFor(const std::string& targetPath, int64_t totalSize) const
{
    if (m_path != targetPath)
        return false;
    for (const ResumeEntry& e : m_entries) {
        if (e.start < 0 || e.end < -1 || e.end >= totalSize || e.start > e.end + 1 || e.url.empty())
            return false;
    }
    return true;
}

bool CreateSizedFile(const std::string& tempPath, int64_t totalSize)
{
    MakeDirs(tempPath);
    int fd = open(tempPath.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    bool ok = true;
    if (totalSize > 0) {
        int err = posix_fallocate(fd, 0, totalSize);
        if (err == EOPNOTSUPP || err == EINVAL)
            ok = ftruncate(fd, totalSize) == 0;  // the file system cannot reserve blocks
        else
            ok = err == 0;
    }
    if (close(fd) != 0)
        ok = false;
    if (!ok)
        unlink(tempPath.c_str());
    return ok;
}

std::vector<std::pair<uint64_t, uint64_t>> PlanRanges(int64_t totalSize, int mirrors)
{
    std::vector<std::pair<uint64_t, uint64_t>> ranges;
    if (totalSize <= 0 || mirrors <= 0)
        return ranges;
    uint64_t size = static_cast<uint64_t>(totalSize);
    uint64_t n = static_cast<uint64_t>(mirrors);
    uint64_t chunk = (size + n - 1) / n;
    for (uint64_t k = 0; k < n; ++k) {
        uint64_t start = k * chunk + (k > 0 ? 1 : 0);
        uint64_t end = (k + 1) * chunk < size ? (k + 1) * chunk : size - 1;
        ranges.emplace_back(start, end);
    }
    return ranges;
}

// Called with the task's file lock held (by a getter after its write, or by
// the task before its getters start).
void CSingleTask::SaveResumeRecord()
{
    std::lock_guard<std::mutex> guard(m_gettersLock);
    m_resume.Clear();
    int64_t total = m_totalSize.load();
    uint64_t left = 0;
    for (const auto& getter : m_getters)
        left += getter->GetLeftSize();
    m_resume.SetSizes(total - static_cast<int64_t>(left), total);
    m_resume.SetPath(m_targetPath);
    for (const auto& getter : m_getters) {
        uint64_t pos, end;
        getter->GetRange(pos, end);
        if (getter->IsAbandoned() || pos > end)
            continue;
        ResumeEntry entry;
        entry.start = static_cast<int64_t>(pos);
        entry.end = static_cast<int64_t>(end);
        entry.url = getter->GetURL();
        m_resume.AddEntry(entry);
    }
    std::string recordPath = RecordFilePath(m_targetPath);
    if (!m_resume.Fits()) {
        // Cut texts could point a later resume at another file or mirror.
        if (!m_recordRefused.exchange(true))
            EngineLog("%s(%d) path or URL too long for the resume record, this download cannot be resumed\n",
                      "CSingleTask::SaveResumeRecord", 1);
        unlink(recordPath.c_str());
        return;
    }
    m_resume.Store(recordPath);
}

bool CSingleTask::FinishDownload()
{
    std::string tempPath = DataFilePath(m_targetPath);
    if (rename(tempPath.c_str(), m_targetPath.c_str()) != 0) {
        EngineLog("%s(%d) rename %s to %s failed, error(%d)\n", "CSingleTask::FinishDownload", 1,
                  tempPath.c_str(), m_targetPath.c_str(), errno);
        return false;
    }
    remove(RecordFilePath(m_targetPath).c_str());
    return true;
}
