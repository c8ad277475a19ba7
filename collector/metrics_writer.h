#pragma once
// The exposition writer: metric families and the text of their samples in
// the Prometheus text format 0.0.4 or OpenMetrics 1.0, into one buffer that
// is reused from one exposition to the next.

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/text.h"

namespace pendra::collector {

enum class Format { Json, Prometheus, OpenMetrics };

enum class Kind { Counter, Gauge, Info };

// The names and headers of a metric family, as written.
struct FamilyText {
  std::string sample;  // the name of its samples
  std::string textHeader;
  std::string openHeader;
};

// One metric family. Counters are named without "_total" and info families
// without "_info", as OpenMetrics names the family; the samples carry the
// suffix. The families are constants of the program: their text is made
// once, at its first use (a program that writes no metrics makes none).
class Family {
 public:
  constexpr Family(std::string_view name, Kind kind, std::string_view unit, std::string_view help)
      : name_(name), kind_(kind), unit_(unit), help_(help) {}
  std::string_view name() const { return name_; }  // as OpenMetrics gives it
  Kind kind() const { return kind_; }
  const FamilyText& text() const {
    std::call_once(made_, [this] { text_ = make(); });
    return text_;
  }

 private:
  FamilyText make() const;
  std::string_view name_;
  Kind kind_;
  std::string_view unit_, help_;
  mutable std::once_flag made_;
  mutable FamilyText text_;
};

class Writer {
 public:
  Writer(std::string& out, Format f) : out_(out), open_(f == Format::OpenMetrics) {}

  // The family of the samples that follow; its header is written with the
  // first of them, so a family without samples leaves no trace.
  void family(const Family& f) {
    family_ = &f;
    headed_ = false;
  }

  // A sample of the current family; labels and a value follow.
  Writer& sample() {
    if (!headed_) {
      headed_ = true;
      put(open_ ? family_->text().openHeader : family_->text().textHeader);
    }
    put(family_->text().sample);
    labels_ = 0;
    return *this;
  }

  // A sample whose name and labels are written already, as `text`.
  Writer& sampleAs(std::string_view text) {
    if (!headed_) {
      headed_ = true;
      put(open_ ? family_->text().openHeader : family_->text().textHeader);
    }
    put(text);
    labels_ = 0;
    return *this;
  }

  Writer& label(std::string_view key, std::string_view value) {
    // Backslash, double quote and line feed are the only escapes of a label
    // value in either format, and only valid UTF-8 may stand in one.
    bool plain = true;
    for (const char c : value) {
      if (c == '\\' || c == '"' || c == '\n' || static_cast<unsigned char>(c) >= 0x80) {
        plain = false;
        break;
      }
    }
    char* p = room(key.size() + 4 + (plain ? value.size() : 0));
    *p++ = labels_++ == 0 ? '{' : ',';
    p = copy(p, key);
    *p++ = '=';
    *p++ = '"';
    if (plain) {
      p = copy(p, value);
      *p++ = '"';
      pos_ = static_cast<std::size_t>(p - base_);
      return *this;
    }
    pos_ = static_cast<std::size_t>(p - base_);
    if (platform::isValidUtf8(value)) {
      escaped(value);
    } else {
      escaped(platform::toValidUtf8(value));
    }
    put('"');
    return *this;
  }

  void value(double v) {
    char* p = close(32);
    // Whole numbers below 2^53 are exact as integers, and integer formatting
    // is several times cheaper than the shortest-round-trip search.
    const auto r = (v == std::trunc(v) && std::fabs(v) < 9007199254740992.0)
                       ? std::to_chars(p, p + 32, static_cast<std::int64_t>(v))
                       : std::to_chars(p, p + 32, v);
    end(r.ptr);
  }
  template <typename Int>
  void value(Int v) {
    char* p = close(24);
    end(std::to_chars(p, p + 24, v).ptr);
  }
  // A count of 1/`unit` parts as the exact decimal, which reads back as the
  // same double as the quotient.
  template <std::uint64_t Unit, int Digits>
  void fixed(std::uint64_t parts) {
    char* p = close(24 + Digits);
    p = std::to_chars(p, p + 24, parts / Unit).ptr;
    *p++ = '.';
    std::uint64_t fraction = parts % Unit;
    for (int d = Digits - 1; d >= 0; --d) {
      p[d] = static_cast<char>('0' + fraction % 10);
      fraction /= 10;
    }
    end(p + Digits);
  }

  // The text so far, its last sample's labels closed: a sample's name and
  // labels made for keeping (the family's header left out).
  std::string_view nameAndLabels() {
    if (labels_ != 0) put('}');
    return std::string_view(base_, pos_);
  }
  void skipHeader() { headed_ = true; }

  std::size_t finish() {
    if (open_) put("# EOF\n");
    return pos_;
  }

 private:
  char* room(std::size_t n) {
    if (pos_ + n > cap_) [[unlikely]]
      grow(n);
    return base_ + pos_;
  }
  [[gnu::noinline]] void grow(std::size_t n) {
    out_.resize(std::max(out_.size() * 2, pos_ + n + 4096));
    base_ = out_.data();
    cap_ = out_.size();
  }
  static char* copy(char* p, std::string_view s) {
    std::memcpy(p, s.data(), s.size());
    return p + s.size();
  }
  void put(std::string_view s) {
    copy(room(s.size()), s);
    pos_ += s.size();
  }
  void put(char c) {
    *room(1) = c;
    ++pos_;
  }

  void escaped(std::string_view v) {
    char* p = room(2 * v.size());
    for (const char c : v) {
      if (c == '\\' || c == '"' || c == '\n') {
        *p++ = '\\';
        *p++ = c == '\n' ? 'n' : c;
      } else {
        *p++ = c;
      }
    }
    pos_ = static_cast<std::size_t>(p - base_);
  }

  // Ends the label set; room for a value of up to `n` bytes follows.
  char* close(std::size_t n) {
    char* p = room(n + 3);
    if (labels_ != 0) *p++ = '}';
    *p++ = ' ';
    return p;
  }
  void end(char* p) {
    *p++ = '\n';
    pos_ = static_cast<std::size_t>(p - base_);
  }

  std::string& out_;
  char* base_ = out_.data();
  std::size_t cap_ = out_.size();
  std::size_t pos_ = 0;
  bool open_;
  const Family* family_ = nullptr;
  bool headed_ = false;
  int labels_ = 0;
};

}  // namespace pendra::collector
