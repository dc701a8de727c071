// The HTTP transport alone: the CPU time one small answer costs the client,
// beside a plain libcurl program fetching the same answers. Each side is a
// process of its own fetching 10,100 answers of 200 bytes from one local
// server (cpp-httplib on 127.0.0.1, kept-alive connections), six requests
// in flight; its CPU time (user and system, every thread) comes from wait4.
// - "transport": what a service request costs on the program's network
//   thread (startServiceRequest: the bare transfer of the transport, its
//   guard, the answer read as it arrives and handed on where it finishes),
//   without a session or its callback queue;
// - "session": the same through URLSession's data tasks, whose answers are
//   handed to the session's callback queue (printed without a goal);
// - "curl": a libcurl multi handle polled in a loop, nothing else;
// - "qt": Qt's own HTTP client (a plain manager on a thread of its own), the
//   transport the program had before (printed without a goal).
// The sides alternate, the first changing from round to round; each figure
// is the median of the rounds (BENCH_ROUNDS, at least 5).
//
// bench_transport                    every side, the ratio lines
// bench_transport serve|curl|transport|session|qt ...   one side (run by the first)
#include "server/URLSession.h"
#include "server/URLSessionManager.h"
#include "net/NetworkThread.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QThread>

#include <curl/curl.h>
#include <httplib.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <string>
#include <vector>

namespace {

constexpr int kAnswers = 10100;
constexpr int kInFlight = 6;

int rounds()
{
    const int asked = std::atoi(qgetenv("BENCH_ROUNDS").constData());
    return std::max(5, asked);
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t half = values.size() / 2;
    return values.size() % 2 ? values[half] : (values[half - 1] + values[half]) / 2;
}

// ---- the sides ----

int serve(const char *portFile)
{
    httplib::Server server;
    const std::string answer(200, 'a');
    server.set_keep_alive_max_count(1000000);
    server.set_tcp_nodelay(true);
    server.Get("/answer", [&answer](const httplib::Request &, httplib::Response &res) { res.set_content(answer, "application/json"); });
    const int port = server.bind_to_any_port("127.0.0.1");
    if (port <= 0)
        return 1;
    if (FILE *f = std::fopen(portFile, "w")) {
        std::fprintf(f, "%d\n", port);
        std::fclose(f);
    }
    server.listen_after_bind();
    return 0;
}

size_t keep(char *data, size_t size, size_t count, void *body)
{
    static_cast<std::string *>(body)->append(data, size * count);
    return size * count;
}

int plainCurl(const std::string &url)
{
    curl_global_init(CURL_GLOBAL_DEFAULT);
    CURLM *multi = curl_multi_init();
    int started = 0;
    int done = 0;
    std::vector<std::string> bodies(kInFlight);
    const auto add = [&](int slot) {
        CURL *easy = curl_easy_init();
        bodies[slot].clear();
        curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, keep);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, &bodies[slot]);
        curl_easy_setopt(easy, CURLOPT_PRIVATE, reinterpret_cast<char *>(intptr_t(slot)));
        curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
        // The same answers as the client's: it takes them compressed.
        curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "gzip, deflate");
        curl_multi_add_handle(multi, easy);
        ++started;
    };
    for (int i = 0; i < kInFlight; ++i)
        add(i);
    while (done < kAnswers) {
        int running = 0;
        curl_multi_perform(multi, &running);
        int left = 0;
        while (CURLMsg *message = curl_multi_info_read(multi, &left)) {
            if (message->msg != CURLMSG_DONE)
                continue;
            char *slot = nullptr;
            curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &slot);
            long status = 0;
            curl_easy_getinfo(message->easy_handle, CURLINFO_RESPONSE_CODE, &status);
            if (message->data.result != CURLE_OK || status != 200 || bodies[intptr_t(slot)].size() != 200)
                return 2;
            curl_multi_remove_handle(multi, message->easy_handle);
            curl_easy_cleanup(message->easy_handle);
            ++done;
            if (started < kAnswers)
                add(int(intptr_t(slot)));
        }
        if (done < kAnswers)
            curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    }
    curl_multi_cleanup(multi);
    return 0;
}

// Fetches every answer through `manager` on its thread (`invoke` runs a
// task there), six in flight, each read whole where it finishes.
bool fetchAll(const QUrl &url, const std::function<void(std::function<void(QNetworkAccessManager *)>)> &invoke)
{
    std::promise<bool> finished;
    auto ok = std::make_shared<std::atomic<bool>>(true);
    auto counts = std::make_shared<std::pair<int, int>>(0, 0); // started, done; the manager's thread only
    invoke([url, ok, counts, &finished](QNetworkAccessManager *manager) {
        auto next = std::make_shared<std::function<void()>>();
        *next = [url, ok, counts, manager, next, &finished] {
            ++counts->first;
            QNetworkReply *reply = manager->get(QNetworkRequest(url));
            QObject::connect(reply, &QNetworkReply::finished, reply, [reply, ok, counts, next, &finished] {
                if (reply->error() != QNetworkReply::NoError || reply->readAll().size() != 200)
                    *ok = false;
                reply->deleteLater();
                if (++counts->second == kAnswers)
                    finished.set_value(*ok);
                else if (counts->first < kAnswers)
                    (*next)();
            });
        };
        for (int i = 0; i < kInFlight; ++i)
            (*next)();
    });
    return finished.get_future().get();
}

int transport(int argc, char **argv, const QUrl &url)
{
    QCoreApplication app(argc, argv);
    std::promise<bool> finished;
    bool ok = true;
    int started = 0; // the network thread's, as `done` runs there
    int done = 0;
    std::function<void()> next = [&] {
        ++started;
        URLRequest request{url};
        request.limits.maxBytes = 1024;
        startServiceRequest(request, [&](ServiceResponseInfo info) {
            if (info.error || !info.data || info.data->size() != 200)
                ok = false;
            if (++done == kAnswers)
                finished.set_value(ok);
            else if (started < kAnswers)
                next();
        });
    };
    NetworkThread::shared().invoke([&](QNetworkAccessManager *) {
        for (int i = 0; i < kInFlight; ++i)
            next();
    });
    return finished.get_future().get() ? 0 : 2;
}

// Qt's own HTTP client, as the program used it before: a plain manager on a
// thread of its own.
int qtClient(int argc, char **argv, const QUrl &url)
{
    QCoreApplication app(argc, argv);
    QThread thread;
    QObject context;
    context.moveToThread(&thread);
    thread.start();
    QNetworkAccessManager *manager = nullptr;
    const bool ok = fetchAll(url, [&](std::function<void(QNetworkAccessManager *)> work) {
        QMetaObject::invokeMethod(&context, [&manager, &context, work = std::move(work)] {
            manager = new QNetworkAccessManager(&context);
            work(manager);
        });
    });
    QMetaObject::invokeMethod(&context, [&manager] { delete manager; }, Qt::BlockingQueuedConnection);
    thread.quit();
    thread.wait();
    return ok ? 0 : 2;
}

int session(int argc, char **argv, const QUrl &url)
{
    QCoreApplication app(argc, argv);
    URLSession session;
    std::promise<bool> finished;
    std::atomic<int> issued{0};
    std::atomic<int> done{0};
    std::atomic<bool> ok{true};
    std::function<void()> next = [&] {
        if (issued.fetch_add(1) >= kAnswers)
            return;
        URLRequest request{url};
        request.limits.maxBytes = 1024;
        session.dataTask(request, [&](ServiceResponseInfo info) {
            if (info.error || !info.data || info.data->size() != 200)
                ok = false;
            if (++done == kAnswers)
                finished.set_value(ok);
            else
                next();
        });
    };
    for (int i = 0; i < kInFlight; ++i)
        next();
    return finished.get_future().get() ? 0 : 2;
}

// ---- the runner ----

pid_t spawn(const std::vector<std::string> &args)
{
    const pid_t pid = fork();
    if (pid == 0) {
        std::vector<char *> argv;
        for (const std::string &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

// CPU milliseconds of one side's whole run; negative when it failed.
double runSide(const std::string &self, const std::string &side, const std::string &url)
{
    const pid_t pid = spawn({self, side, url});
    int status = 0;
    rusage usage{};
    if (pid <= 0 || wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    const auto ms = [](const timeval &t) { return double(t.tv_sec) * 1e3 + double(t.tv_usec) / 1e3; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

} // namespace

int main(int argc, char **argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "serve" && argc > 2)
        return serve(argv[2]);
    if (mode == "curl" && argc > 2)
        return plainCurl(argv[2]);
    if (mode == "transport" && argc > 2)
        return transport(argc, argv, QUrl(QString::fromLatin1(argv[2])));
    if (mode == "qt" && argc > 2)
        return qtClient(argc, argv, QUrl(QString::fromLatin1(argv[2])));
    if (mode == "session" && argc > 2)
        return session(argc, argv, QUrl(QString::fromLatin1(argv[2])));

    char self[4096] = {};
    if (readlink("/proc/self/exe", self, sizeof self - 1) <= 0)
        return 1;
    char folder[] = "/tmp/bench_transport.XXXXXX";
    if (!mkdtemp(folder))
        return 1;
    const std::string portFile = std::string(folder) + "/port";
    const pid_t server = spawn({self, "serve", portFile});
    int port = 0;
    for (int i = 0; i < 500 && port <= 0; ++i) {
        if (FILE *f = std::fopen(portFile.c_str(), "r")) {
            if (std::fscanf(f, "%d", &port) != 1)
                port = 0;
            std::fclose(f);
        }
        if (port <= 0)
            usleep(10000);
    }
    if (port <= 0) {
        std::printf("transport: the local server did not start\n");
        kill(server, SIGTERM);
        return 1;
    }
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/answer";
    const std::vector<std::string> sides{"transport", "session", "curl", "qt"};
    std::vector<std::vector<double>> cpu(sides.size());
    bool failed = false;
    const int n = rounds();
    for (int round = 0; round < n && !failed; ++round) {
        for (size_t i = 0; i < sides.size(); ++i) {
            const size_t which = (i + size_t(round)) % sides.size();
            const double ms = runSide(self, sides[which], url);
            if (ms < 0) {
                std::printf("transport: the %s side failed\n", sides[which].c_str());
                failed = true;
                break;
            }
            cpu[which].push_back(ms);
        }
    }
    kill(server, SIGTERM);
    waitpid(server, nullptr, 0);
    std::remove(portFile.c_str());
    rmdir(folder);
    if (failed)
        return 1;
    const auto perAnswerUs = [](double ms) { return ms * 1000.0 / kAnswers; };
    const double transportUs = perAnswerUs(median(cpu[0]));
    const double sessionUs = perAnswerUs(median(cpu[1]));
    const double curlUs = perAnswerUs(median(cpu[2]));
    const double qtUs = perAnswerUs(median(cpu[3]));
    std::printf("transport: %d answers of 200 bytes, %d in flight, kept-alive connections to 127.0.0.1, %d rounds\n", kAnswers,
                kInFlight, n);
    std::printf("  CPU per answer: transport %.1f us, URLSession data tasks %.1f us, plain libcurl %.1f us, Qt's own client %.1f us\n",
                transportUs, sessionUs, curlUs, qtUs);
    std::printf("Transport alone, CPU per answer beside a plain libcurl program fetching the same %d answers: ratio = %.2f (goal <= 1.5)\n",
                kAnswers, transportUs / curlUs);
    std::printf("URLSession data tasks, CPU per answer beside the plain libcurl program: %.2f times\n", sessionUs / curlUs);
    return 0;
}
