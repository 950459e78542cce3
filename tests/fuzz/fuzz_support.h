// Shared pieces of the fuzz targets: reading values from the fuzzer's bytes
// and a stand-in host that stays initialised for the whole run.
//
// ZENTRIK_FUZZ_TEXT says how the host writes text into the plug-in's buffer
// for the run: "cut" (the default) at 255 characters, or "whole", every byte
// and the NUL, as a real host does. Whole text is kept to 4,095 characters,
// which the plug-in's 4,096-byte reserve holds with its NUL: longer text ends
// in the plug-in's trap by design.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host.h"
#include "text_codec.h"

namespace fuzz {

inline standin::TextDelivery Delivery() {
  static const standin::TextDelivery delivery = [] {
    const char* mode = std::getenv("ZENTRIK_FUZZ_TEXT");
    if (mode == nullptr || std::strcmp(mode, "cut") == 0) return standin::TextDelivery::Cut;
    if (std::strcmp(mode, "whole") == 0) return standin::TextDelivery::Whole;
    std::fprintf(stderr, "ZENTRIK_FUZZ_TEXT must be cut or whole, not \"%s\"\n", mode);
    std::exit(2);
  }();
  return delivery;
}

// The most characters of text a run hands the host.
inline std::size_t MaxText() { return Delivery() == standin::TextDelivery::Whole ? 4095 : standin::kHostTextCapacity; }

class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  template <class T>
  T Take() {
    T v{};
    std::size_t n = size_ < sizeof v ? size_ : sizeof v;
    std::memcpy(&v, data_, n);
    data_ += n;
    size_ -= n;
    return v;
  }
  // What is left, as the bytes the plug-in should see in character set 0
  // (one character each), at most MaxText() of them.
  std::string RestAsText() {
    std::string bytes(reinterpret_cast<const char*>(data_), size_ < MaxText() ? size_ : MaxText());
    size_ = 0;
    return standin::Utf16ToUtf8(standin::Cp1252ToUtf16(bytes));
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
};

inline standin::Host& SharedHost() {
  static standin::Host* host = [] {
    auto* h = new standin::Host(&FourDPack);
    h->SetTextDelivery(Delivery());
    h->Initialise();
    std::fprintf(
        stderr, "stand-in host: text written %s\n",
        Delivery() == standin::TextDelivery::Whole ? "whole (up to 4,095 characters)" : "cut at 255 characters");
    return h;
  }();
  return *host;
}

}  // namespace fuzz
