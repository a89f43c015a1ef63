// Saves a task's resume records on a thread of its own. Each save first puts
// the data file on disk, then replaces the pieces file (when the download
// checks pieces) and the record atomically, so that neither lists bytes as
// written or verified that a crash could still lose. The
// status loop only hands over the newest record and never waits for a disk.
#pragma once

#include <memory>
#include <string>

#include "DataFile.h"

class CRecordSaver
{
public:
    CRecordSaver() = default;
    ~CRecordSaver();
    CRecordSaver(const CRecordSaver&) = delete;
    CRecordSaver& operator=(const CRecordSaver&) = delete;

    // Starts the thread; it keeps a duplicate of dataFile of its own. False
    // when the thread or the duplicate cannot be had (saves then fail).
    // piecesPath "" : the download has no pieces file.
    bool Start(FileHandle dataFile, const std::string& recordPath, const std::string& piecesPath = "");
    bool IsRunning() const { return m_state != nullptr; }
    // Replaces the record (and pieces file) waiting to be saved; the saver
    // takes the newest.
    void Submit(std::string recordBytes, std::string piecesBytes = "");
    // Returns at once: no record is written by the saver from now on, and its
    // temporary file is gone. A sync still under way ends in the background.
    void Cancel();

    struct State;  // shared with the saver's thread

private:
    std::shared_ptr<State> m_state;
};
