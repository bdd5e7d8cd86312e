// SPDX-License-Identifier: Apache-2.0

#include "masks/masks.hpp"

#include <algorithm>

#include "aaa/dictionary.h"

namespace service {

namespace {

constexpr std::string_view kBlanks = " \t\r\n\v\f";
constexpr std::string_view kAssigns = "=:";
constexpr std::string_view kQuotes = "-'\"`";  // before the name of an option

constexpr std::string_view kParts[] = {
#define AAA_SECRET_PART(text) text,
#include "masks/secret_words.def"
};

constexpr std::string_view kWords[] = {
#define AAA_SECRET_WORD(text) text,
#include "masks/secret_words.def"
};

struct SecretOption {
    std::string_view program, text;
};
constexpr SecretOption kOptions[] = {
#define AAA_SECRET_OPTION(program, text) {program, text},
#include "masks/secret_words.def"
};

constexpr std::uint32_t kCommands[] = {
#define AAA_COMMAND_ATTRIBUTE(name) name,
#include "masks/secret_words.def"
};

constexpr std::uint32_t kWholeCommands[] = {
#define AAA_WHOLE_COMMAND_ATTRIBUTE(name) name,
#include "masks/secret_words.def"
};

std::string lower(std::string_view text) {
    std::string result(text);
    std::transform(result.begin(), result.end(), result.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    return result;
}

bool is_end_of(std::string_view name, std::string_view word) {
    constexpr std::string_view kJoins = "-_.";
    return name.ends_with(word) &&
           (name.size() == word.size() || kJoins.find(name[name.size() - word.size() - 1]) != kJoins.npos);
}

bool announces_secret(const std::string &word) {
    const std::size_t begin = std::min(word.find_first_not_of(kQuotes), word.size());
    const std::string_view name =
        std::string_view(word).substr(begin, word.find_first_of(kAssigns, begin) - begin);
    return std::any_of(std::begin(kWords), std::end(kWords),
                       [&](std::string_view one) { return is_end_of(name, one); }) ||
           std::any_of(std::begin(kParts), std::end(kParts),
                       [&](std::string_view part) { return word.find(part) != std::string::npos; });
}

// "ftp://user:password@host" without what precedes the host.
std::string without_credentials(std::string_view word) {
    const std::size_t scheme = word.find("://");
    const std::size_t host = word.rfind('@');
    if (scheme == std::string_view::npos || host == std::string_view::npos || host < scheme) {
        return std::string(word);
    }
    return std::string(word.substr(0, scheme + 3)).append("***").append(word.substr(host));
}

// In commands also "user:password@host".
std::string without_credentials_of_command(std::string_view word) {
    const std::size_t host = word.rfind('@');
    const bool has_scheme = word.find("://") != std::string_view::npos;
    return has_scheme || host == std::string_view::npos || word.find(':') > host
               ? without_credentials(word)
               : std::string("***").append(word.substr(host));
}

// Calls `word(begin, end)` for each word of a text; blanks are appended to `out`.
template <typename Function>
void split(std::string_view text, std::string &out, Function word) {
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t begin = std::min(text.find_first_not_of(kBlanks, at), text.size());
        const std::size_t end = std::min(text.find_first_of(kBlanks, begin), text.size());
        out += text.substr(at, begin - at);
        if (begin < end && !word(text.substr(begin, end - begin))) {
            return;
        }
        at = end;
    }
}

}  // namespace

std::string text_without_credentials(std::string_view text) {
    std::string shown;
    split(text, shown, [&](std::string_view word) {
        shown += without_credentials(word);
        return true;
    });
    return shown;
}

void CommandMask::note_program(std::string_view word) {
    word.remove_prefix(std::min(word.find_first_not_of(kQuotes), word.size()));
    const std::size_t slash = word.rfind('/');
    const std::string name = lower(word.substr(slash == std::string_view::npos ? 0 : slash + 1));
    for (std::size_t i = 0; i < std::size(kOptions); ++i) {
        const std::string_view program = kOptions[i].program;
        const bool is_program = program.ends_with('*')
                                    ? name.starts_with(program.substr(0, program.size() - 1))
                                    : name == program;
        if (is_program) {
            options_.insert(i);
        }
    }
}

// Where the secret begins in a word that is an option, perhaps at its end.
std::optional<std::size_t> CommandMask::after_option(std::string_view word) const {
    for (const std::size_t i : options_) {
        const std::string_view option = kOptions[i].text;
        if (option.empty()) {
            return 0;
        }
        if (option.size() == 2 && option[0] == '-') {
            const bool is_short = word.starts_with('-') && !word.starts_with("--");
            const std::size_t letter = is_short ? word.find(option[1], 1) : std::string_view::npos;
            if (letter != std::string_view::npos) {
                return letter + 1;
            }
        } else if (word == option) {
            return word.size();
        } else if (word.starts_with(option) && kAssigns.find(word[option.size()]) != kAssigns.npos) {
            return option.size() + 1;
        }
    }
    return std::nullopt;
}

CommandMask::Word CommandMask::add_word(std::string &out, std::string_view word) {
    std::optional<std::size_t> secret = after_option(word);
    if (!secret && announces_secret(lower(word))) {
        const std::size_t sign = word.find_first_of(kAssigns);
        secret = sign == std::string_view::npos ? word.size() : sign + 1;
    }
    if (!secret) {
        note_program(word);
        out += without_credentials_of_command(word);
        return Word::plain;
    }
    out += word.substr(0, *secret);
    if (*secret == word.size()) {
        return Word::announces;
    }
    out += mask_;
    return Word::masked;
}

// The mask replaces all that follows: how many words it has, and where, is part of the secret.
std::string CommandMask::shown(std::string_view text) {
    if (is_announced_) {
        return std::string(text.empty() ? "" : mask_);
    }
    std::string out;
    split(text, out, [&](std::string_view word) {
        if (is_announced_) {
            out += mask_;
            return false;
        }
        const Word kind = add_word(out, word);
        is_announced_ = kind != Word::plain;
        return kind != Word::masked;
    });
    return out;
}

std::string TextMask::shown(std::uint32_t type, std::string_view text) {
    if (std::find(std::begin(kWholeCommands), std::end(kWholeCommands), type) != std::end(kWholeCommands)) {
        return CommandMask().shown(text);
    }
    return std::find(std::begin(kCommands), std::end(kCommands), type) != std::end(kCommands)
               ? command_.shown(text)
               : text_without_credentials(text);
}

}  // namespace service
