// modemsim: a GSM modem on a pseudo-terminal for the service's tests. It answers the AT
// commands a modem driver asks at start and for sending in PDU mode, records every PDU it
// receives (one hex line each), and can be told to misbehave from a given message on:
//   refuse   answer the next --fault-count messages with +CMS ERROR (not recorded)
//   hang     answer nothing for --fault-for seconds
//   garbage  answer every command with noise for --fault-for seconds
//   vanish   close the line (the device is gone) and come back as a new one after
//            --fault-for seconds
// hang and vanish strike at the prompt of a send (nothing handed over) or, with
// --fault-point answer, after the PDU arrived (the message went out, its answer is lost).
// The device's path is a symbolic link (--link) to the pseudo-terminal of the moment.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <thread>

namespace {

struct Options {
    std::string link;
    std::string record;
    std::string mode = "normal";
    std::string point = "prompt";
    int faultAt = 0;     // messages answered normally before the fault
    int faultCount = 1;  // refusals
    int faultFor = 3;    // seconds of hanging, noise, or absence
    int refuseCode = 500;
    int answerDelayMs = 0;
};

volatile sig_atomic_t stopped = 0;
void onStop(int)
{
    stopped = 1;
}

using Clock = std::chrono::steady_clock;

class Modem {
public:
    explicit Modem(const Options &o) : o_(o) {}

    bool plug()
    {
        master_ = posix_openpt(O_RDWR | O_NOCTTY);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0)
            return false;
        const char *name = ptsname(master_);
        if (!name)
            return false;
        // Held open so the line stays up between the driver's sessions, and raw from the start.
        slave_ = open(name, O_RDWR | O_NOCTTY);
        termios t{};
        tcgetattr(slave_, &t);
        cfmakeraw(&t);
        tcsetattr(slave_, TCSANOW, &t);
        const std::string temp = o_.link + ".new";
        unlink(temp.c_str());
        if (symlink(name, temp.c_str()) != 0 || rename(temp.c_str(), o_.link.c_str()) != 0)
            return false;
        echo_ = true;
        return true;
    }

    void unplug()
    {
        unlink(o_.link.c_str());
        if (slave_ >= 0)
            close(slave_);
        if (master_ >= 0)
            close(master_);
        slave_ = master_ = -1;
    }

    void run()
    {
        std::string line;
        while (!stopped) {
            if (faultEnds_ != Clock::time_point{} && Clock::now() >= faultEnds_)
                endFault();
            pollfd p{master_, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0 || !(p.revents & POLLIN))
                continue;
            char buf[512];
            const ssize_t n = read(master_, buf, sizeof buf);
            if (n <= 0)
                continue;
            for (ssize_t i = 0; i < n; ++i)
                take(buf[i], line);
        }
    }

private:
    void send(const std::string &s)
    {
        if (hung_)
            return;
        if (noisy_) {
            std::string noise;
            for (size_t i = 0; i < s.size() + 8; ++i)
                noise += char(rng_() % 94 + 33);
            write(master_, noise.data(), noise.size());
            return;
        }
        write(master_, s.data(), s.size());
    }
    void reply(const std::string &body)
    {
        send(body.empty() ? "\r\nOK\r\n" : "\r\n" + body + "\r\n\r\nOK\r\n");
    }

    void take(char c, std::string &line)
    {
        if (inPdu_) {
            if (c == 0x1a) {
                inPdu_ = false;
                finishSend(line);
                line.clear();
            } else if (c == 0x1b) {
                inPdu_ = false;
                line.clear();
                send("\r\nOK\r\n");
            } else if (std::isxdigit(static_cast<unsigned char>(c))) {
                line += c;
            }
            return;
        }
        if (echo_ && !hung_)
            send(std::string(1, c));
        if (c == '\r') {
            command(line);
            line.clear();
        } else if (c != '\n') {
            line += c;
        }
    }

    bool faultNow() const
    {
        return o_.mode != "normal" && sends_ >= o_.faultAt && !faultDone_;
    }

    void startFault()
    {
        if (o_.mode == "hang")
            hung_ = true;
        if (o_.mode == "garbage")
            noisy_ = true;
        faultEnds_ = Clock::now() + std::chrono::seconds(o_.faultFor);
        if (o_.mode == "vanish") {
            unplug();
            std::this_thread::sleep_for(std::chrono::seconds(o_.faultFor));
            plug();
            endFault();
        }
    }
    void endFault()
    {
        hung_ = noisy_ = false;
        faultDone_ = true;
        faultEnds_ = {};
    }

    void finishSend(const std::string &pdu)
    {
        // The network's refusal comes after the message: nothing went out, nothing recorded.
        if (faultNow() && o_.mode == "refuse") {
            if (++refused_ >= o_.faultCount)
                faultDone_ = true;
            send("\r\n+CMS ERROR: " + std::to_string(o_.refuseCode) + "\r\n");
            return;
        }
        if (FILE *f = std::fopen(o_.record.c_str(), "a")) {
            std::fprintf(f, "%s\n", pdu.c_str());
            std::fclose(f);
        }
        if (faultNow() && o_.point == "answer" && (o_.mode == "hang" || o_.mode == "vanish")) {
            startFault();
            ++sends_;
            return;
        }
        ++sends_;
        if (o_.answerDelayMs)
            std::this_thread::sleep_for(std::chrono::milliseconds(o_.answerDelayMs));
        reply("+CMGS: " + std::to_string(reference_++ % 256));
    }

    void command(std::string cmd)
    {
        for (char &ch : cmd)
            ch = char(std::toupper(static_cast<unsigned char>(ch)));
        const auto is = [&](const char *prefix) { return cmd.rfind(prefix, 0) == 0; };
        if (cmd.empty())
            return;
        if (is("AT+CMGS=")) {
            if (faultNow() && o_.point == "prompt" && o_.mode != "refuse") {
                startFault();
                send("\r\n> ");  // lost in the hang, or noise
                return;
            }
            inPdu_ = true;
            send("\r\n> ");
            return;
        }
        if (cmd == "AT" || is("ATZ") || is("AT&F")) {
            if (!is("AT&F"))
                echo_ = true;
            return reply("");
        }
        if (is("ATE")) {
            echo_ = cmd != "ATE0";
            return reply("");
        }
        if (cmd == "AT+CGMI" || cmd == "ATI3")
            return reply("LumoraSim");
        if (cmd == "AT+CGMM" || cmd == "ATI4")
            return reply("GSM Modem 900");
        if (cmd == "AT+CGMR")
            return reply("1.0.0");
        if (cmd == "AT+CGSN")
            return reply("867530900000001");
        if (cmd == "AT+CIMI")
            return reply("460001234567890");
        if (cmd == "AT+CPIN?")
            return reply("+CPIN: READY");
        if (cmd == "AT+CREG?")
            return reply("+CREG: 2,1,\"1A2B\",\"00C3D4\"");
        if (cmd == "AT+CGREG?")
            return reply("+CGREG: 2,1,\"1A2B\",\"00C3D4\"");
        if (cmd == "AT+CGATT?")
            return reply("+CGATT: 1");
        if (cmd == "AT+COPS?")
            return reply("+COPS: 0,2,\"46000\"");
        if (cmd == "AT+CSQ")
            return reply("+CSQ: 20,99");
        if (cmd == "AT+CMGF=?")
            return reply("+CMGF: (0,1)");
        if (cmd == "AT+CMGF?")
            return reply("+CMGF: 0");
        if (cmd == "AT+CSCA?")
            return reply("+CSCA: \"+8613800100500\",145");
        if (cmd == "AT+CSCS=?")
            return reply("+CSCS: (\"GSM\",\"UCS2\",\"IRA\")");
        if (cmd == "AT+CSCS?")
            return reply("+CSCS: \"GSM\"");
        if (cmd == "AT+CPMS=?")
            return reply("+CPMS: (\"SM\"),(\"SM\"),(\"SM\")");
        if (cmd == "AT+CPMS?")
            return reply("+CPMS: \"SM\",0,10,\"SM\",0,10,\"SM\",0,10");
        if (is("AT+CPMS="))
            return reply("+CPMS: 0,10,0,10,0,10");
        if (cmd == "AT+CSMS?")
            return reply("+CSMS: 0,1,1,1");
        if (is("AT+CMEE") || is("AT+CMGF=") || is("AT+CSCS=") || is("AT+CREG=") || is("AT+CGREG=") || is("AT+COPS=3")
            || is("AT+CNMI") || is("AT+CSMP") || is("AT+CSCA=") || is("AT+CFUN="))
            return reply("");
        send("\r\nERROR\r\n");
    }

    const Options &o_;
    int master_ = -1, slave_ = -1;
    bool echo_ = true, inPdu_ = false, hung_ = false, noisy_ = false, faultDone_ = false;
    int sends_ = 0, refused_ = 0, reference_ = 1;
    Clock::time_point faultEnds_{};
    std::mt19937 rng_{7};
};

int usage()
{
    std::fputs("usage: modemsim --link PATH --record FILE [--mode normal|refuse|hang|garbage|vanish]\n"
               "                [--fault-at N] [--fault-point prompt|answer] [--fault-for SECONDS]\n"
               "                [--fault-count N] [--refuse-code N] [--answer-delay MS]\n",
               stderr);
    return 2;
}

}  // namespace

int main(int argc, char **argv)
{
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (i + 1 >= argc)
            return usage();
        const std::string v = argv[++i];
        if (a == "--link")
            o.link = v;
        else if (a == "--record")
            o.record = v;
        else if (a == "--mode")
            o.mode = v;
        else if (a == "--fault-at")
            o.faultAt = std::atoi(v.c_str());
        else if (a == "--fault-point")
            o.point = v;
        else if (a == "--fault-for")
            o.faultFor = std::atoi(v.c_str());
        else if (a == "--fault-count")
            o.faultCount = std::atoi(v.c_str());
        else if (a == "--refuse-code")
            o.refuseCode = std::atoi(v.c_str());
        else if (a == "--answer-delay")
            o.answerDelayMs = std::atoi(v.c_str());
        else
            return usage();
    }
    if (o.link.empty() || o.record.empty())
        return usage();
    signal(SIGTERM, onStop);
    signal(SIGINT, onStop);
    signal(SIGPIPE, SIG_IGN);
    Modem modem(o);
    if (!modem.plug()) {
        std::perror("modemsim");
        return 1;
    }
    std::printf("ready %s\n", o.link.c_str());
    std::fflush(stdout);
    modem.run();
    modem.unplug();
    return 0;
}
