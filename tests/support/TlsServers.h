// HTTPS servers on loopback (nginx, tests/support/tls-servers.sh): one with a
// certificate from a test CA, one self-signed, one from the test CA for
// another host. On Linux the test starts them; a Windows test program runs
// inside the script (it cannot start Linux programs), finds the servers'
// folder in ORVANE_TEST_TLS_DIR, and adds the test CA to the current user's
// root store of its private Wine prefix for its run.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Files.h"
#include "Wait.h"

#ifdef _WIN32
#include <winsock2.h>  // before windows.h, which would bring the old winsock.h
#include <windows.h>
#include <wincrypt.h>
#else
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "FreePort.h"
#include "Process.h"
#include "TempDir.h"
#endif

class TlsServers
{
public:
    TlsServers() = default;
    TlsServers(const TlsServers&) = delete;
    TlsServers& operator=(const TlsServers&) = delete;
    ~TlsServers()
    {
#ifdef _WIN32
        if (m_trusted)
            ForgetTestCa();
#else
        Stop();
#endif
    }

    // Starts (Linux) or finds (Windows) the servers. False with the reason
    // when they are not there; `skip` tells a Windows program run without the
    // script, which has nothing to test against.
    bool Start(std::string& why, bool& skip)
    {
        skip = false;
#ifdef _WIN32
        const char* dir = std::getenv("ORVANE_TEST_TLS_DIR");
        if (!dir || !*dir) {
            skip = true;
            why = "no HTTPS servers: this case runs through tests/support/tls-servers.sh";
            return false;
        }
        m_dir = dir;
        if (!ReadPorts())
            return Failed(why, "the servers' ports file is missing or incomplete");
        if (!TrustTestCa(why))
            return false;
        return true;
#else
        for (int attempt = 0; attempt < 3; ++attempt) {
            m_dir = m_temp.path().string() + "/tls" + std::to_string(attempt);
            const std::vector<std::string> command = {"/bin/bash",
                                                      ORVANE_TLS_SERVERS,
                                                      m_dir,
                                                      std::to_string(FreePort()),
                                                      std::to_string(FreePort()),
                                                      std::to_string(FreePort())};
            m_pid = SpawnWithOutput(command, m_temp / ("servers" + std::to_string(attempt) + ".out"));
            // nginx may lose a port to another program between the choice and
            // its bind: it ends then, and another attempt takes new ports.
            bool up = WaitUntil(
                [&] {
                    if (waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
                        m_pid = 0;
                        return true;
                    }
                    return ReadPorts() && CanConnect(trusted) && CanConnect(untrusted) &&
                           CanConnect(otherName);
                },
                std::chrono::seconds(30));
            if (up && m_pid)
                return true;
            why = ReadFile(m_temp / ("servers" + std::to_string(attempt) + ".out")) +
                  ReadFile(m_dir + "/error.log");
            Stop();
        }
        return false;
#endif
    }

    uint16_t trusted = 0;    // certificate for 127.0.0.1 and localhost from the test CA
    uint16_t untrusted = 0;  // self-signed certificate for the same names
    uint16_t otherName = 0;  // certificate from the test CA for another host

    // The test CA (PEM) as this program names files.
    std::string CaFile() const
    {
        return NativePath("ca.pem");
    }
    // A file the servers serve as "/<name>".
    std::string ServedFile(const std::string& name) const
    {
        return NativePath("www/" + name);
    }
    std::string Url(uint16_t port, const std::string& path, const char* host = "127.0.0.1") const
    {
        return "https://" + std::string(host) + ":" + std::to_string(port) + path;
    }
    // Requests nginx read on a port (a plain HTTP request sent to the TLS
    // port counts too, answered 400); a refused handshake is no request.
    // nginx logs a request after it has sent the answer: a test that holds
    // `count` answers waits (boundedly) for their lines.
    std::vector<std::string> RequestsOn(uint16_t port, size_t count) const
    {
        WaitUntil([&] { return RequestsOn(port).size() >= count; }, std::chrono::seconds(10));
        return RequestsOn(port);
    }

    std::vector<std::string> RequestsOn(uint16_t port) const
    {
        std::vector<std::string> lines;
        std::istringstream log(ReadFile(NativePath("access.log")));
        const std::string prefix = std::to_string(port) + " ";
        for (std::string line; std::getline(log, line);)
            if (line.compare(0, prefix.size(), prefix) == 0)
                lines.push_back(line.substr(prefix.size()));
        return lines;
    }

private:
    bool Failed(std::string& why, const std::string& text)
    {
        why = text;
        return false;
    }

    std::string NativePath(const std::string& name) const
    {
#ifdef _WIN32
        // Wine shows the Linux file system as drive Z:.
        std::string path = "Z:" + m_dir + "/" + name;
        for (char& c : path)
            if (c == '/')
                c = '\\';
        return path;
#else
        return m_dir + "/" + name;
#endif
    }

    bool ReadPorts()
    {
        std::ifstream in(NativePath("ports"));
        std::string line;
        int found = 0;
        while (std::getline(in, line)) {
            size_t eq = line.find('=');
            if (eq == std::string::npos)
                continue;
            auto port = static_cast<uint16_t>(std::atoi(line.c_str() + eq + 1));
            std::string key = line.substr(0, eq);
            if (key == "TRUSTED")
                trusted = port, ++found;
            else if (key == "UNTRUSTED")
                untrusted = port, ++found;
            else if (key == "OTHER_NAME")
                otherName = port, ++found;
        }
        return found == 3;
    }

#ifdef _WIN32
    // WinINet and Schannel trust what the system's root store holds: the test
    // CA goes into the current user's store (of the private Wine prefix the
    // script runs this program in) and out again when the test ends. Each
    // change is committed at once: the chain engine reads the store as it
    // stands in the registry.
    bool TrustTestCa(std::string& why)
    {
        std::string pem = ReadFile(CaFile());
        DWORD size = 0;
        if (!CryptStringToBinaryA(pem.c_str(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER,
                                  nullptr, &size, nullptr, nullptr))
            return Failed(why, "the test CA is not PEM");
        m_caDer.resize(size);
        CryptStringToBinaryA(pem.c_str(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER,
                             m_caDer.data(), &size, nullptr, nullptr);
        HCERTSTORE root =
            CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"Root");
        if (!root)
            return Failed(why, "the user's root store does not open: " + std::to_string(GetLastError()));
        BOOL added = CertAddEncodedCertificateToStore(root, X509_ASN_ENCODING, m_caDer.data(), size,
                                                      CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
        DWORD error = GetLastError();
        CertControlStore(root, 0, CERT_STORE_CTRL_COMMIT, nullptr);
        CertCloseStore(root, 0);
        if (!added)
            return Failed(why, "the test CA cannot be added to the root store: " + std::to_string(error));
        m_trusted = true;
        return true;
    }
    void ForgetTestCa()
    {
        HCERTSTORE root =
            CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"Root");
        PCCERT_CONTEXT ca = CertCreateCertificateContext(X509_ASN_ENCODING, m_caDer.data(),
                                                         static_cast<DWORD>(m_caDer.size()));
        if (root && ca) {
            if (PCCERT_CONTEXT found =
                    CertFindCertificateInStore(root, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, ca, nullptr))
                CertDeleteCertificateFromStore(found);  // frees `found`
            CertControlStore(root, 0, CERT_STORE_CTRL_COMMIT, nullptr);
        }
        if (ca)
            CertFreeCertificateContext(ca);
        if (root)
            CertCloseStore(root, 0);
        m_trusted = false;
    }
    std::vector<BYTE> m_caDer;
    bool m_trusted = false;
#else
    static bool CanConnect(uint16_t port)
    {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(port);
        bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        close(fd);
        return ok;
    }
    void Stop()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
        m_pid = 0;
    }
    TempDir m_temp;
    pid_t m_pid = 0;
#endif
    std::string m_dir;
};
