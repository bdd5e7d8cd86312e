// SPDX-License-Identifier: Apache-2.0

#include "base/trace.hpp"

#include <algorithm>
#include <array>
#include <cinttypes>
#include <cstdio>
#include <ctime>
#include <utility>

#include "probes/probes.hpp"

namespace service {

namespace {

constexpr std::size_t kMostText = 1024;

std::int64_t wall_clock() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// Each step is a probe too, so that tracers and the trace see the same.
void call_probe(const TraceEvent &event, const KnownNames &names) {
    switch (event.step) {
        case Step::kRequest:
            AAA_PROBE3(request_start, event.id, event.function, names.shown(event.user).data());
            break;
        case Step::kList:
            break;
        case Step::kMethod:
            AAA_PROBE2(method_start, event.id, event.subject.c_str());
            break;
        case Step::kServer:
            if (*event.outcome == '\0') {  // it is not passed over
                AAA_PROBE2(server_start, event.id, event.subject.c_str());
            }
            break;
        case Step::kReply:
            AAA_PROBE4(server_done, event.id, event.subject.c_str(), event.duration, event.outcome);
            break;
        case Step::kOutcome:
            AAA_PROBE4(method_done, event.id, event.subject.c_str(), event.duration, event.outcome);
            break;
        case Step::kAnswer:
            AAA_PROBE4(request_done, event.id, event.function, event.outcome, event.duration);
            break;
    }
}

constexpr const char *kBlanks = " \t\r\n\v\f";
constexpr const char *kAssigns = "=:";

bool announces_secret(std::string word) {
    constexpr std::array kParts = {"pass", "secret", "key", "community", "token", "credential"};
    // Too short to be looked for within other words, such as "authorization".
    constexpr std::array kWords = {"pwd", "psk", "auth", "priv", "md5", "sha", "hash"};
    std::transform(word.begin(), word.end(), word.begin(),
                   [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; });
    const std::size_t begin = std::min(word.find_first_not_of('-'), word.size());
    const std::string name = word.substr(begin, word.find_first_of(kAssigns, begin) - begin);
    return std::find(kWords.begin(), kWords.end(), name) != kWords.end() ||
           std::any_of(kParts.begin(), kParts.end(),
                       [&](const char *part) { return word.find(part) != std::string::npos; });
}

// "ftp://user:password@host" without what precedes the host.
std::string without_credentials(const std::string &word) {
    const std::size_t scheme = word.find("://");
    const std::size_t host = word.rfind('@');
    return scheme == std::string::npos || host == std::string::npos || host < scheme
               ? word
               : word.substr(0, scheme + 3) + "***" + word.substr(host);
}

// A server may send kilobytes of text with each refusal.
void cut_to(std::size_t most, std::string &text) {
    if (text.size() <= most) {
        return;
    }
    while (most > 0 && (static_cast<unsigned char>(text[most]) & 0xc0) == 0x80) {
        --most;  // not within a character
    }
    text.resize(most);
    text += "...";
}

}  // namespace

std::string id_text(LoginId id) {
    char text[20];
    std::snprintf(text, sizeof text, "%08" PRIx64, id);
    return text;
}

const char *step_name(Step step) {
    switch (step) {
        case Step::kRequest:
            return "request";
        case Step::kList:
            return "list";
        case Step::kMethod:
            return "method";
        case Step::kServer:
            return "server";
        case Step::kReply:
            return "reply";
        case Step::kOutcome:
            return "outcome";
        case Step::kAnswer:
            return "answer";
    }
    return "?";
}

std::string command_for_trace(const std::string &command) {
    constexpr std::size_t kMost = 256;
    std::string shown;
    for (std::size_t at = 0; at < command.size() && shown.size() <= kMost;) {
        const std::size_t end = std::min(command.find_first_of(kBlanks, at), command.size());
        const std::string word = command.substr(at, end - at);
        shown += shown.empty() ? "" : " ";
        if (const std::size_t equals = word.find_first_of(kAssigns); announces_secret(word)) {
            const bool ends_here = equals == std::string::npos && end == command.size();
            return shown + word.substr(0, equals) + (ends_here ? "" : " ***");
        }
        shown += without_credentials(word);
        at = end + 1;
    }
    cut_to(kMost, shown);
    return shown;
}

bool command_announces_secret(const std::string &command) {
    for (std::size_t at = 0; at < command.size();) {
        const std::size_t end = std::min(command.find_first_of(kBlanks, at), command.size());
        if (announces_secret(command.substr(at, end - at))) {
            return true;
        }
        at = end + 1;
    }
    return false;
}

std::string command_without_secrets(const std::string &command, std::string_view mask) {
    for (std::size_t at = 0; at < command.size();) {
        const std::size_t end = std::min(command.find_first_of(kBlanks, at), command.size());
        const std::string word = command.substr(at, end - at);
        if (announces_secret(word)) {
            const std::size_t sign = word.find_first_of(kAssigns);
            const std::size_t secret =
                std::min(sign != std::string::npos ? at + sign + 1 : command.find_first_not_of(kBlanks, end),
                         command.size());
            return text_without_credentials(command.substr(0, at)) + command.substr(at, secret - at) +
                   std::string(secret < command.size() ? mask : "");
        }
        at = end + 1;
    }
    return text_without_credentials(command);
}

std::string text_without_credentials(const std::string &text) {
    std::string shown;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = std::min(text.find_first_of(kBlanks, at), text.size());
        const std::size_t next = std::min(text.find_first_not_of(kBlanks, end), text.size());
        shown += without_credentials(text.substr(at, end - at)) + text.substr(end, next - end);
        at = next;
    }
    return shown;
}

std::string event_text(const TraceEvent &event) {
    std::string text = event.outcome;
    if (event.duration >= 0) {
        char time[40];
        std::snprintf(time, sizeof time, " after %.1f ms", static_cast<double>(event.duration) / 1e6);
        text += time;
    }
    if (event.tries > 0) {
        text += " in " + std::to_string(event.tries) + (event.tries == 1 ? " try" : " tries");
    }
    text += (text.empty() || event.detail.empty() ? "" : ": ") + event.detail;
    text += event.next.empty() ? "" : "; the next is " + event.next;
    return text;
}

Trace::Trace(std::size_t room) : room_(std::max<std::size_t>(room, 1)) {}

void Trace::add(TraceEvent event) {
    event.number = next_++;
    event.wall = wall_clock();
    cut_to(kMostText, event.detail);
    cut_to(kMostText, event.text);
    call_probe(event, names_);
    const std::size_t place = (event.number - 1) % room_;
    if (place == ring_.size()) {
        ring_.push_back(event);
    } else {
        ring_[place] = event;
    }
    std::vector<std::uint64_t> handles;
    for (const auto &[handle, follower] : followers_) {
        handles.push_back(handle);
    }
    for (const std::uint64_t handle : handles) {
        if (const auto found = followers_.find(handle); found != followers_.end()) {
            const Follower call = found->second;  // it may remove itself
            call(event);
        }
    }
}

std::uint64_t Trace::visit(std::uint64_t from, const Follower &visit) const {
    for (std::uint64_t number = std::max(from, oldest()); number < next_; ++number) {
        visit(at(number));
    }
    return next_;
}

std::uint64_t Trace::follow(Follower follower) {
    followers_.emplace(++last_follower_, std::move(follower));
    return last_follower_;
}

void Trace::unfollow(std::uint64_t handle) {
    followers_.erase(handle);
}

}  // namespace service
