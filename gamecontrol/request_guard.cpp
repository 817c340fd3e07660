/*
 * Decides whether a request may run. Any Origin or Sec-Fetch-* header refuses it first. Then
 * exactly one Host header is required, and its name part must be a loopback name, with an optional
 * numeric port.
 */
#include "gamecontrol/request_guard.h"

#include <cctype>

namespace gamecontrol {

namespace {

// Only the text is lowered, so the prefix must be written in lowercase.
bool StartsWithNoCase(const std::string& text, const char* prefix) {
    std::size_t i = 0;
    for (; prefix[i]; ++i) {
        if (i >= text.size()) return false;
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
    }
    return true;
}

// Compares the first `length` characters of text. It is true only when the word has exactly that
// length.
bool EqualsNoCase(const std::string& text, std::size_t length, const char* word) {
    std::size_t i = 0;
    for (; word[i]; ++i) {
        if (i >= length || std::tolower(static_cast<unsigned char>(text[i])) != word[i]) return false;
    }
    return i == length;
}

}  // namespace

bool IsLoopbackHost(const std::string& host) {
    std::size_t nameEnd = host.size();
    // A bracketed name keeps its brackets, so "[::1]:8080" splits at 5, and a port follows. An
    // unbracketed "::1" leaves an empty name and fails.
    if (!host.empty() && host[0] == '[') {
        const std::size_t close = host.find(']');
        if (close == std::string::npos) return false;
        nameEnd = close + 1;
    } else {
        const std::size_t colon = host.find(':');
        if (colon != std::string::npos) nameEnd = colon;
    }
    if (nameEnd < host.size()) {
        if (host[nameEnd] != ':') return false;
        const std::size_t digits = host.size() - nameEnd - 1;
        // Checks only the digit count, not the value. An empty port ("localhost:") passes.
        if (digits > 5) return false;
        for (std::size_t i = nameEnd + 1; i < host.size(); ++i) {
            if (!std::isdigit(static_cast<unsigned char>(host[i]))) return false;
        }
    }
    return EqualsNoCase(host, nameEnd, "127.0.0.1") || EqualsNoCase(host, nameEnd, "localhost") ||
           EqualsNoCase(host, nameEnd, "[::1]");
}

std::string RefusalReason(const httplib::Request& req) {
    for (const auto& header : req.headers) {
        if (EqualsNoCase(header.first, header.first.size(), "origin") || StartsWithNoCase(header.first, "sec-fetch-"))
            return "requests from web pages are refused";
    }
    // A missing or repeated Host header is refused.
    if (req.get_header_value_count("Host") != 1 || !IsLoopbackHost(req.get_header_value("Host")))
        return "the Host header must be 127.0.0.1, localhost or [::1]";
    return {};
}

}  // namespace gamecontrol
