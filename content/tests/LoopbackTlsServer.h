// A scripted HTTPS server on 127.0.0.1 for tests of the web-service client: a port of its own
// (port 0), a self-signed certificate made when it starts, replies chosen per request (status,
// body, headers, delay, early close, stall), every request recorded. It serves only the loopback
// address, at most kMaxConnections connections, and stops by itself at its deadline.
// A test program that includes it links libssl through velmora_use_loopback_tls (content/deps.cmake).
#pragma once

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace testsupport
{
struct SHttpRequest
{
    std::string method;
    std::string target; // path and query as sent
    std::string path;
    std::string query; // after "?", still encoded
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    // The first header of that name (any case); empty when absent.
    std::string Header(const std::string& name) const
    {
        for (const auto& [key, value] : headers)
            if (strcasecmp(key.c_str(), name.c_str()) == 0)
                return value;
        return {};
    }
    bool HasHeader(const std::string& name) const
    {
        for (const auto& header : headers)
            if (strcasecmp(header.first.c_str(), name.c_str()) == 0)
                return true;
        return false;
    }
    // The value of a query key as sent (still encoded); empty when absent.
    std::string QueryValue(const std::string& key) const
    {
        size_t start = 0;
        while (start <= query.size())
        {
            size_t end = query.find('&', start);
            if (end == std::string::npos)
                end = query.size();
            const std::string pair = query.substr(start, end - start);
            const size_t equals = pair.find('=');
            if (pair.substr(0, equals) == key)
                return equals == std::string::npos ? std::string() : pair.substr(equals + 1);
            start = end + 1;
        }
        return {};
    }
};

struct SHttpReply
{
    int status = 200;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    // Waits this long before answering (ends early when the server stops).
    int delayMs = 0;
    // >= 0: announces the whole body, sends this many bytes of it and closes.
    long closeAfterBytes = -1;
    // >= 0: sends this many bytes of the body, then holds the connection until the client goes
    // or the server stops.
    long stallAfterBytes = -1;
    // > 0: the body goes out in pieces of this many bytes, dripIntervalMs apart.
    long dripBytes = 0;
    int dripIntervalMs = 0;
    // True: no Content-Length; the body ends when the connection closes.
    bool omitLength = false;
    // > 0: after the body, filler bytes follow up to this many in all (a reply that does not
    // end; bounded so the server stops by itself), or until the client goes.
    long long endlessBytes = 0;

    static SHttpReply Text(const std::string& body, int status = 200)
    {
        SHttpReply reply;
        reply.status = status;
        reply.body = body;
        return reply;
    }
    static SHttpReply Redirect(const std::string& location, int status = 302)
    {
        SHttpReply reply;
        reply.status = status;
        reply.headers.emplace_back("Location", location);
        return reply;
    }
};

class CLoopbackTlsServer
{
public:
    using Handler = std::function<SHttpReply(const SHttpRequest&)>;
    static constexpr int kMaxConnections = 512;

    // folder: where the certificate file goes (the test's own folder).
    explicit CLoopbackTlsServer(const std::filesystem::path& folder, int deadlineSeconds = 120)
        : m_Deadline(std::chrono::steady_clock::now() + std::chrono::seconds(deadlineSeconds))
    {
        // A client that hangs up mid-reply must not end the test program.
        std::signal(SIGPIPE, SIG_IGN);
        std::filesystem::create_directories(folder);
        m_CertificateFile = (folder / "loopback-ca.pem").string();
        m_Context = MakeContext(m_CertificateFile);
        m_Listen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = 0;
        if (!m_Context || m_Listen < 0 || bind(m_Listen, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
            listen(m_Listen, 64) != 0)
        {
            ADD_FAILURE() << "the loopback TLS server could not start";
            return;
        }
        socklen_t length = sizeof(address);
        getsockname(m_Listen, reinterpret_cast<sockaddr*>(&address), &length);
        m_Port = ntohs(address.sin_port);
        m_Acceptor = std::thread([this] { AcceptLoop(); });
    }

    ~CLoopbackTlsServer()
    {
        Stop();
        if (m_Context)
            SSL_CTX_free(m_Context);
    }

    CLoopbackTlsServer(const CLoopbackTlsServer&) = delete;
    CLoopbackTlsServer& operator=(const CLoopbackTlsServer&) = delete;

    int GetPort() const { return m_Port; }
    // "https://127.0.0.1:<port>"
    std::string GetBaseUrl() const { return "https://127.0.0.1:" + std::to_string(m_Port); }
    // The certificate that verifies this server (and no other).
    const std::string& GetCertificateFile() const { return m_CertificateFile; }

    // Answers every request; without one, scripted replies by path, else 404.
    void SetHandler(Handler handler)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Handler = std::move(handler);
    }
    // Replies for one path (no query), used in order; the last one stays.
    void Script(const std::string& path, const SHttpReply& reply)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Scripts[path].push_back(reply);
    }

    std::vector<SHttpRequest> GetRequests() const
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Requests;
    }
    size_t GetRequestCount() const
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Requests.size();
    }
    // Waits until at least count requests have arrived; false at the time-out.
    bool WaitForRequests(size_t count, int timeoutMs = 20000)
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        return m_Changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                  [&] { return m_Requests.size() >= count; });
    }
    // Waits until a stalling reply has sent its bytes and holds its connection.
    bool WaitForStall(int timeoutMs = 20000, size_t count = 1)
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        return m_Changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_Stalls >= count; });
    }
    size_t GetStallCount() const
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Stalls;
    }
    // Connections that ended (the client went or the reply was done).
    size_t GetClosedConnectionCount() const
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Closed;
    }

    void Stop()
    {
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            if (m_Stopped)
                return;
            m_Stopped = true;
            for (int fd : m_Open)
                shutdown(fd, SHUT_RDWR);
        }
        m_Changed.notify_all();
        if (m_Acceptor.joinable())
            m_Acceptor.join();
        if (m_Listen >= 0)
            close(m_Listen);
        m_Listen = -1;
        for (std::thread& thread : m_Connections)
            if (thread.joinable())
                thread.join();
    }

    // A self-signed certificate for 127.0.0.1 and localhost, written to certificatePath; the
    // context that serves with it. Null on failure.
    static SSL_CTX* MakeContext(const std::string& certificatePath)
    {
        EVP_PKEY* key = EVP_EC_gen("P-256");
        X509* cert = X509_new();
        SSL_CTX* context = nullptr;
        if (key && cert && MakeCertificate(key, cert))
        {
            if (FILE* file = std::fopen(certificatePath.c_str(), "wb"))
            {
                const bool written = PEM_write_X509(file, cert) == 1;
                std::fclose(file);
                context = written ? SSL_CTX_new(TLS_server_method()) : nullptr;
                if (context && (SSL_CTX_use_certificate(context, cert) != 1 || SSL_CTX_use_PrivateKey(context, key) != 1))
                {
                    SSL_CTX_free(context);
                    context = nullptr;
                }
            }
        }
        X509_free(cert);
        EVP_PKEY_free(key);
        return context;
    }

private:
    using Clock = std::chrono::steady_clock;

    static bool MakeCertificate(EVP_PKEY* key, X509* cert)
    {
        static std::atomic<long> serial{1};
        X509_set_version(cert, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(cert), long(getpid()) * 1000 + serial++);
        X509_gmtime_adj(X509_getm_notBefore(cert), -60);
        X509_gmtime_adj(X509_getm_notAfter(cert), 24 * 3600);
        X509_set_pubkey(cert, key);
        X509_NAME* name = X509_get_subject_name(cert);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1,
                                   -1, 0);
        X509_set_issuer_name(cert, name);
        X509V3_CTX v3;
        X509V3_set_ctx_nodb(&v3);
        X509V3_set_ctx(&v3, cert, cert, nullptr, nullptr, 0);
        const std::pair<int, const char*> extensions[] = {
            {NID_basic_constraints, "critical,CA:TRUE"},
            {NID_key_usage, "critical,digitalSignature,keyCertSign"},
            {NID_subject_key_identifier, "hash"},
            {NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost"},
        };
        for (const auto& [nid, value] : extensions)
        {
            X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &v3, nid, value);
            if (!extension)
                return false;
            X509_add_ext(cert, extension, -1);
            X509_EXTENSION_free(extension);
        }
        return X509_sign(cert, key, EVP_sha256()) > 0;
    }

    bool Ending() const { return m_Stopped || Clock::now() >= m_Deadline; }

    void AcceptLoop()
    {
        for (;;)
        {
            {
                std::lock_guard<std::mutex> lock(m_Mutex);
                if (Ending())
                    return;
            }
            pollfd p{m_Listen, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0)
                continue;
            const int fd = accept4(m_Listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            std::lock_guard<std::mutex> lock(m_Mutex);
            if (Ending() || m_Connections.size() >= size_t(kMaxConnections))
            {
                close(fd);
                continue;
            }
            m_Open.push_back(fd);
            m_Connections.emplace_back([this, fd] { Serve(fd); });
        }
    }

    // Waits up to ms (or until the server stops); true when it should go on.
    bool Pause(int ms, int fd = -1)
    {
        const auto until = Clock::now() + std::chrono::milliseconds(ms);
        std::unique_lock<std::mutex> lock(m_Mutex);
        while (!Ending() && Clock::now() < until)
        {
            if (fd >= 0)
            {
                lock.unlock();
                // The client hung up: nothing more to hold.
                pollfd p{fd, POLLIN, 0};
                char byte;
                if (poll(&p, 1, 20) > 0 && recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) <= 0)
                    return false;
                lock.lock();
                continue;
            }
            m_Changed.wait_for(lock, std::chrono::milliseconds(20));
        }
        return !Ending();
    }

    bool WriteAll(SSL* ssl, const char* data, size_t size)
    {
        while (size > 0)
        {
            const int n = SSL_write(ssl, data, int(std::min<size_t>(size, 16384)));
            if (n <= 0)
                return false;
            data += n;
            size -= size_t(n);
        }
        return true;
    }

    // Reads until the header block is in; false when the client goes or the time runs out.
    bool ReadRequest(SSL* ssl, SHttpRequest& request)
    {
        std::string data;
        char buffer[4096];
        size_t headerEnd = std::string::npos;
        while ((headerEnd = data.find("\r\n\r\n")) == std::string::npos)
        {
            if (data.size() > 65536)
                return false;
            const int n = SSL_read(ssl, buffer, sizeof(buffer));
            if (n <= 0)
                return false;
            data.append(buffer, size_t(n));
        }
        const std::string head = data.substr(0, headerEnd);
        std::string rest = data.substr(headerEnd + 4);
        size_t lineEnd = head.find("\r\n");
        const std::string line = head.substr(0, lineEnd);
        const size_t space1 = line.find(' ');
        const size_t space2 = line.find(' ', space1 + 1);
        if (space1 == std::string::npos || space2 == std::string::npos)
            return false;
        request.method = line.substr(0, space1);
        request.target = line.substr(space1 + 1, space2 - space1 - 1);
        const size_t question = request.target.find('?');
        request.path = request.target.substr(0, question);
        request.query = question == std::string::npos ? std::string() : request.target.substr(question + 1);
        while (lineEnd != std::string::npos)
        {
            const size_t start = lineEnd + 2;
            lineEnd = head.find("\r\n", start);
            const std::string header = head.substr(start, lineEnd == std::string::npos ? std::string::npos : lineEnd - start);
            const size_t colon = header.find(':');
            if (colon == std::string::npos)
                continue;
            size_t valueStart = colon + 1;
            while (valueStart < header.size() && header[valueStart] == ' ')
                ++valueStart;
            request.headers.emplace_back(header.substr(0, colon), header.substr(valueStart));
        }
        const std::string lengthText = request.Header("Content-Length");
        const size_t length = lengthText.empty() ? 0 : size_t(std::stoul(lengthText));
        if (length > (size_t(16) << 20))
            return false;
        if (length > rest.size() && strcasecmp(request.Header("Expect").c_str(), "100-continue") == 0)
        {
            static const char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
            if (!WriteAll(ssl, kContinue, sizeof(kContinue) - 1))
                return false;
        }
        while (rest.size() < length)
        {
            const int n = SSL_read(ssl, buffer, sizeof(buffer));
            if (n <= 0)
                return false;
            rest.append(buffer, size_t(n));
        }
        request.body = rest.substr(0, length);
        return true;
    }

    SHttpReply ReplyFor(const SHttpRequest& request)
    {
        Handler handler;
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            handler = m_Handler;
            if (!handler)
            {
                auto it = m_Scripts.find(request.path);
                if (it == m_Scripts.end() || it->second.empty())
                    return SHttpReply::Text("not found", 404);
                SHttpReply reply = it->second.front();
                if (it->second.size() > 1)
                    it->second.pop_front();
                return reply;
            }
        }
        return handler(request);
    }

    static const char* Reason(int status)
    {
        switch (status)
        {
        case 200: return "OK";
        case 201: return "Created";
        case 204: return "No Content";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 307: return "Temporary Redirect";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 500: return "Internal Server Error";
        default: return "Status";
        }
    }

    void Serve(int fd)
    {
        timeval limit{5, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
        setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit));
        SSL* ssl = SSL_new(m_Context);
        SHttpRequest request;
        if (ssl && SSL_set_fd(ssl, fd) == 1 && SSL_accept(ssl) == 1 && ReadRequest(ssl, request))
        {
            {
                std::lock_guard<std::mutex> lock(m_Mutex);
                m_Requests.push_back(request);
            }
            m_Changed.notify_all();
            const SHttpReply reply = ReplyFor(request);
            if (reply.delayMs <= 0 || Pause(reply.delayMs))
                SendReply(ssl, fd, reply);
            SSL_shutdown(ssl);
        }
        if (ssl)
            SSL_free(ssl);
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            for (size_t i = 0; i < m_Open.size(); ++i)
                if (m_Open[i] == fd)
                {
                    m_Open.erase(m_Open.begin() + long(i));
                    break;
                }
            close(fd);
            ++m_Closed;
        }
        m_Changed.notify_all();
    }

    void SendReply(SSL* ssl, int fd, const SHttpReply& reply)
    {
        std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " " + Reason(reply.status) + "\r\n";
        if (!reply.omitLength)
            head += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
        head += "Connection: close\r\n";
        for (const auto& [key, value] : reply.headers)
            head += key + ": " + value + "\r\n";
        head += "\r\n";
        if (!WriteAll(ssl, head.data(), head.size()))
            return;
        size_t bodyBytes = reply.body.size();
        if (reply.closeAfterBytes >= 0)
            bodyBytes = std::min(bodyBytes, size_t(reply.closeAfterBytes));
        if (reply.stallAfterBytes >= 0)
            bodyBytes = std::min(bodyBytes, size_t(reply.stallAfterBytes));
        if (reply.dripBytes > 0)
        {
            for (size_t sent = 0; sent < bodyBytes;)
            {
                const size_t piece = std::min(bodyBytes - sent, size_t(reply.dripBytes));
                if (!WriteAll(ssl, reply.body.data() + sent, piece))
                    return;
                sent += piece;
                if (sent < bodyBytes && !Pause(reply.dripIntervalMs, fd))
                    return;
            }
        }
        else if (!WriteAll(ssl, reply.body.data(), bodyBytes))
            return;
        if (reply.endlessBytes > 0)
        {
            const std::string filler(16384, 'e');
            for (long long sent = (long long)bodyBytes; sent < reply.endlessBytes; sent += (long long)filler.size())
            {
                {
                    std::lock_guard<std::mutex> lock(m_Mutex);
                    if (Ending())
                        return;
                }
                if (!WriteAll(ssl, filler.data(), filler.size()))
                    return;
            }
        }
        if (reply.stallAfterBytes >= 0)
        {
            {
                std::lock_guard<std::mutex> lock(m_Mutex);
                ++m_Stalls;
            }
            m_Changed.notify_all();
            Pause(24 * 3600 * 1000, fd);
        }
    }

    const Clock::time_point m_Deadline;
    std::string m_CertificateFile;
    SSL_CTX* m_Context = nullptr;
    int m_Listen = -1;
    int m_Port = 0;
    std::thread m_Acceptor;

    mutable std::mutex m_Mutex;
    std::condition_variable m_Changed;
    bool m_Stopped = false;
    Handler m_Handler;
    std::map<std::string, std::deque<SHttpReply>> m_Scripts;
    std::vector<SHttpRequest> m_Requests;
    std::vector<int> m_Open;
    std::vector<std::thread> m_Connections;
    size_t m_Stalls = 0;
    size_t m_Closed = 0;
};
} // namespace testsupport
