// hhsim: the simulated handheld as a program, for demos and for tests that run it as a process.
// It prints "device: <slave path>", links the path when asked, prints "hhsim ready" and serves until
// SIGINT or SIGTERM.  SIGUSR1 releases the pause point named "pause"; SIGUSR2 restarts the handheld on
// its line (the PC's open port hangs up, the same path leads to the new line) and prints
// "hhsim restarted".
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>

#include "sim/hhsim.h"

namespace {

// The fault kinds by the names --fault takes.
const std::pair<const char*, hhsim::Fault::Kind> kFaultKinds[] = {
    {"nak", hhsim::Fault::Kind::Nak},
    {"silence", hhsim::Fault::Kind::Silence},
    {"corrupt-check", hhsim::Fault::Kind::CorruptCheck},
    {"repeat-frame", hhsim::Fault::Kind::RepeatFrame},
    {"skip-number", hhsim::Fault::Kind::SkipNumber},
    {"early-last", hhsim::Fault::Kind::EarlyLast},
    {"abort-frame", hhsim::Fault::Kind::AbortFrame},
    {"wrong-status", hhsim::Fault::Kind::WrongStatus},
    {"wrong-echo", hhsim::Fault::Kind::WrongEcho},
    {"short-status", hhsim::Fault::Kind::ShortStatus},
    {"pause", hhsim::Fault::Kind::Pause},
    {"add-byte", hhsim::Fault::Kind::AddByte},
    {"spoil-answer", hhsim::Fault::Kind::SpoilAnswer},
    {"usb-short-block", hhsim::Fault::Kind::UsbShortBlock},
    {"usb-oversize", hhsim::Fault::Kind::UsbOversize},
    {"babble", hhsim::Fault::Kind::Babble},
    {"dribble", hhsim::Fault::Kind::Dribble},
    {"endless-listing", hhsim::Fault::Kind::EndlessListing},
    {"repeat-entry", hhsim::Fault::Kind::RepeatEntry},
    {"lying-size", hhsim::Fault::Kind::LyingSize},
    {"drop-upload", hhsim::Fault::Kind::DropUpload},
    {"keep-time", hhsim::Fault::Kind::KeepTime},
    {"mute", hhsim::Fault::Kind::Mute},
    {"late-answers", hhsim::Fault::Kind::LateAnswers},
    {"damage-answer", hhsim::Fault::Kind::DamageAnswer},
    {"resent-as-data", hhsim::Fault::Kind::ResentAsData},
    {"damage-last-answer", hhsim::Fault::Kind::DamageLastAnswer},
    {"wrong-kind", hhsim::Fault::Kind::WrongKind},
    {"go-silent", hhsim::Fault::Kind::GoSilent},
    {"slow-frame", hhsim::Fault::Kind::SlowFrame},
    {"spoil-check", hhsim::Fault::Kind::SpoilCheck},
    {"refuse-each", hhsim::Fault::Kind::RefuseEach},
};

// Writes the help text. The fault-kind line is wrapped so that no line runs past 100 columns.
void Usage() {
    std::cout
        << "usage: hhsim [options]\n"
           "  --family text|byte       protocol family (default text)\n"
           "  --model CODE             model code for the device-kind query (default R9M)\n"
           "  --number TEXT            the handheld's number (8 to 15 characters)\n"
           "  --free BYTES             free space reported\n"
           "  --baud RATE              rate the handheld answers at (0: any; default 115200)\n"
           "  --store DIR              folder holding the handheld's files (kept)\n"
           "  --folder PATH            current folder at start (handheld form, default \\)\n"
           "  --mkdir PATH             a folder the handheld has from the start (repeatable)\n"
           "  --no-app-folder          start without the application folder \\KELVANHB\n"
           "  --ack-timeout MS         the handheld's wait for the answer byte to its frames (1000)\n"
           "  --data-timeout MS        the handheld's wait for an awaited data frame (4000)\n"
           "  --link PATH              make PATH a symbolic link to the pseudo-terminal\n"
           "  --pace                   pace the line at the baud rate\n"
           "  --fill-readings PATTERN  fill reading fields of a stored table matching PATTERN (e.g. A.DBF)\n"
           "  --fill-seed N            seed of the filled values\n"
           "  --version TEXT           byte-frame firmware version answer\n"
           "  --crc-mode BYTE          byte-frame check-mode answer (Z asks for the CRC)\n"
           "  --status CMD/SUB=VALUE   force a text-frame status byte (repeatable)\n"
           "  --fault KIND[:at=N,times=N,command=N,sub=N,value=N,name=S]  (repeatable)\n"
           "        KIND:";
    // The kinds from the table --fault reads, so that the list names every one.
    size_t column = 13;
    for (const auto& [name, kind] : kFaultKinds) {
        // Wraps before a name that would pass column 100. For example, at column 95 a ten-letter
        // name needs 95+1+10=106, so the line breaks and the count restarts at 13, the width of "
        // KIND:" and of the indent below.
        if (column + 1 + std::strlen(name) > 100) {
            std::cout << "\n             ";
            column = 13;
        }
        std::cout << ' ' << name;
        column += 1 + std::strlen(name);
    }
    std::cout
        << "\n"
           "  --noise RATE             line noise rate (flip, drop, insert), e.g. 1e-3\n"
           "  --noise-seed N           seed of the line noise\n"
           "  --usb KIND               serve USB instead of the line (text: 4, 3 or 7 for both; byte: 1)\n"
           "  --usb-dir DIR            folder of the USB sockets, for TARVIX_USB_DIR (default: temporary)\n"
           "  --usb-block BYTES        byte-frame USB block size, 4096 or 512\n";
}

// Fills f from "KIND" or from "KIND:key=value,...". It returns false for an unknown kind, an item
// without '=', an unknown key or a number with trailing text. Keys that are not given keep the
// values f already held.
bool ParseFault(const std::string& text, hhsim::Fault& f) {
    // The kind is the text before the first ':', or the whole text when there is none.
    std::string kind = text.substr(0, text.find(':'));
    bool known = false;
    for (const auto& [name, k] : kFaultKinds) {
        if (kind == name) {
            f.kind = k;
            known = true;
        }
    }
    if (!known) return false;
    if (text.find(':') == std::string::npos) return true;
    std::stringstream rest(text.substr(text.find(':') + 1));
    std::string item;
    // Items are split at ',', so a name value cannot contain a comma.
    while (std::getline(rest, item, ',')) {
        auto eq = item.find('=');
        if (eq == std::string::npos) return false;
        std::string key = item.substr(0, eq), value = item.substr(eq + 1);
        if (key == "name") {
            f.name = value;
            continue;
        }
        char* end = nullptr;
        // Base 0 accepts decimal, 0x hex and leading-zero octal. "command=0x10" gives 16, and
        // "at=010" gives 8.
        long v = std::strtol(value.c_str(), &end, 0);
        // Rejects text left after the number, such as "at=3x".
        if (!end || *end) return false;
        if (key == "at")
            f.at = static_cast<int>(v);
        else if (key == "times")
            f.times = static_cast<int>(v);
        else if (key == "command")
            f.command = static_cast<int>(v);
        else if (key == "sub")
            f.sub = static_cast<int>(v);
        else if (key == "value")
            f.value = static_cast<int>(v);
        else
            return false;
    }
    return true;
}

}  // namespace

// Options are read in order into a Config and a FaultPlan, the Simulator is started from them, and
// the main thread then waits for signals until one of them ends the run.
int main(int argc, char** argv) {
    hhsim::Config config;
    // --no-app-folder clears the whole list as it stands, so a --mkdir given before it is lost
    // too, while a --mkdir given after it still counts.
    config.initial_folders = {"\\KELVANHB"};  // the demo handheld has its application folder
    hhsim::FaultPlan plan;
    std::string link;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // Takes the next argument as this option's value and moves i past it. When the option is
        // the last argument, the process exits with status 2.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::cerr << "hhsim: " << arg << " needs a value\n";
                std::exit(2);
            }
            return argv[++i];
        };
        if (arg == "--help" || arg == "-h") {
            Usage();
            return 0;
        } else if (arg == "--family") {
            std::string v = value();
            if (v == "text" || v == "textframe")
                config.family = hhsim::Family::TextFrame;
            else if (v == "byte" || v == "byteframe")
                config.family = hhsim::Family::ByteFrame;
            else {
                std::cerr << "hhsim: unknown family " << v << "\n";
                return 2;
            }
        } else if (arg == "--model") {
            config.model = value();
        } else if (arg == "--number") {
            config.number = value();
        } else if (arg == "--free") {
            // Numbers are read with base 0, so "--free 0x100000" and "--free 1048576" give the
            // same value.
            config.free_space = static_cast<std::uint32_t>(std::strtoul(value().c_str(), nullptr, 0));
        } else if (arg == "--baud") {
            config.baud = static_cast<unsigned>(std::strtoul(value().c_str(), nullptr, 0));
        } else if (arg == "--store") {
            config.store = value();
        } else if (arg == "--folder") {
            config.start_folder = value();
        } else if (arg == "--mkdir") {
            config.initial_folders.push_back(value());
        } else if (arg == "--no-app-folder") {
            config.initial_folders.clear();
        } else if (arg == "--ack-timeout") {
            config.ack_timeout_ms = std::atoi(value().c_str());
        } else if (arg == "--data-timeout") {
            config.data_timeout_ms = std::atoi(value().c_str());
        } else if (arg == "--link") {
            link = value();
        } else if (arg == "--pace") {
            config.pace = true;
        } else if (arg == "--fill-readings") {
            config.fill_readings = value();
        } else if (arg == "--fill-seed") {
            config.fill_seed = static_cast<std::uint32_t>(std::strtoul(value().c_str(), nullptr, 0));
        } else if (arg == "--version") {
            config.version = value();
        } else if (arg == "--crc-mode") {
            std::string v = value();
            // Only the first character of the value is kept, so "--crc-mode Z" stores the byte
            // 'Z'. An empty value stores 0.
            config.crc_mode = v.empty() ? 0 : static_cast<std::uint8_t>(v[0]);
        } else if (arg == "--status") {
            std::string v = value();
            auto eq = v.find('=');
            if (eq == std::string::npos) {
                std::cerr << "hhsim: --status wants CMD/SUB=VALUE\n";
                return 2;
            }
            // The key is the text before '=', kept as written. "--status 3/1=0x15", for example,
            // maps "3/1" to 21. A later --status with the same key replaces the earlier value.
            config.forced_status[v.substr(0, eq)] =
                static_cast<std::uint8_t>(std::strtoul(v.substr(eq + 1).c_str(), nullptr, 0));
        } else if (arg == "--fault") {
            hhsim::Fault f;
            std::string v = value();
            // Each --fault adds one more entry to the plan. Their order matters, because when
            // several entries fire on the same step, Fire hands back only the first of them.
            if (!ParseFault(v, f)) {
                std::cerr << "hhsim: bad fault " << v << "\n";
                return 2;
            }
            plan.faults.push_back(f);
        } else if (arg == "--noise") {
            plan.noise_rate = std::strtod(value().c_str(), nullptr);
        } else if (arg == "--usb") {
            config.usb = static_cast<int>(std::strtol(value().c_str(), nullptr, 0));
        } else if (arg == "--usb-dir") {
            config.usb_dir = value();
        } else if (arg == "--usb-block") {
            config.usb_block = static_cast<unsigned>(std::strtoul(value().c_str(), nullptr, 0));
        } else if (arg == "--noise-seed") {
            plan.noise_seed = static_cast<std::uint32_t>(std::strtoul(value().c_str(), nullptr, 0));
        } else {
            std::cerr << "hhsim: unknown option " << arg << "\n";
            Usage();
            return 2;
        }
    }
    // An empty store makes Start create a temporary folder, and Stop removes such a folder only
    // when keep_store is false, so this keeps a demo's files after it exits.
    if (config.store.empty()) config.keep_store = true;  // a demo keeps its files

    // Signals are taken by sigwait below, never by a handler in the middle of serving.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGUSR1);
    sigaddset(&signals, SIGUSR2);
    // The mask is set before the Simulator starts its worker thread, so that thread inherits it.
    // All four signals then stay pending for the sigwait below and are never delivered to the
    // worker.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    hhsim::Simulator sim(config);
    sim.SetPlan(plan);
    std::string error;
    if (!sim.Start(&error)) {
        std::cerr << "hhsim: " << error << "\n";
        return 1;
    }
    if (!link.empty()) {
        std::error_code ec;
        // An old link or file at the path is removed first, because create_symlink fails on a path
        // that already exists. The result of the removal is not checked, so a failure shows up
        // through create_symlink.
        std::filesystem::remove(link, ec);
        std::filesystem::create_symlink(sim.SlavePath(), link, ec);
        if (ec) {
            std::cerr << "hhsim: cannot link " << link << ": " << ec.message() << "\n";
            // Returning here leaves the Simulator's destructor to call Stop, which closes the line
            // and removes a temporary store unless it is kept.
            return 1;
        }
    }
    std::cout << "device: " << sim.SlavePath() << "\n";
    std::cout << "store: " << sim.StorePath().string() << "\n";
    if (config.usb != 0) std::cout << "usb: " << sim.UsbDir().string() << "\n";
    // std::endl flushes the stream, so a parent process reading stdout sees all four lines before
    // it waits on "hhsim ready".
    std::cout << "hhsim ready" << std::endl;

    for (;;) {
        int sig = 0;
        // Blocks until one of the four masked signals arrives. A failure of sigwait itself ends
        // serving as if the process had been asked to stop.
        if (sigwait(&signals, &sig) != 0) break;
        if (sig == SIGUSR1) {
            // Release queues the name even when no pause is waiting at that moment, so an early
            // SIGUSR1 lets the next "pause" fault through at once.
            sim.Release("pause");
            continue;
        }
        if (sig == SIGUSR2) {
            // Restart is Unplug then Replug. On USB, Unplug does nothing and Replug fails while
            // the handheld keeps serving. When reopening the line fails, the handheld stays
            // unplugged and is no longer running.
            if (!sim.Restart(&error)) {
                std::cerr << "hhsim: restart: " << error << "\n";
                // A handheld that was not restarted (on USB) serves on; one left off its line ends.
                if (sim.Running()) continue;
                break;
            }
            std::cout << "hhsim restarted" << std::endl;
            continue;
        }
        // SIGINT and SIGTERM reach this point and end the loop.
        break;
    }
    sim.Stop();
    if (!link.empty()) {
        std::error_code ec;
        // Only a symbolic link is removed, so anything else that has since been put at that path
        // is left alone.
        if (std::filesystem::is_symlink(link, ec)) std::filesystem::remove(link, ec);
    }
    return 0;
}
