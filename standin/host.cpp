#include "host.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <ostream>
#include <sstream>

#include "checked_call.h"
#include "text_codec.h"

namespace standin {

namespace p = protocol;

// Read-write memory followed by one inaccessible page; values are placed flush
// against that page.
class GuardedPage {
 public:
  // Rounds size up to whole pages, then maps one page more, all with no access, and makes only the
  // first size_ bytes readable and writable. Example with 4096-byte pages: size 20 rounds to 4096
  // and 8192 bytes are mapped.
  explicit GuardedPage(std::size_t size, bool accessible = true) {
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    size_ = (size + page - 1) / page * page;
    void* p = mmap(nullptr, size_ + page, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    // For an inaccessible page mprotect is skipped, so every byte stays PROT_NONE. Either failure
    // aborts, since the host cannot run without its guards.
    if (p == MAP_FAILED || (accessible && mprotect(p, size_, PROT_READ | PROT_WRITE) != 0)) {
      std::perror("stand-in host: cannot map guarded storage");
      std::abort();
    }
    base_ = static_cast<std::uint8_t*>(p);
    mapped_ = size_ + page;
  }
  ~GuardedPage() { munmap(base_, mapped_); }
  std::uint8_t* Begin() { return base_; }
  // Returns the address size bytes before the guard page, so the value ends exactly at the page
  // boundary; size must not exceed the rounded size.
  std::uint8_t* Place(std::size_t size) { return base_ + size_ - size; }

 private:
  std::uint8_t* base_;
  std::size_t size_, mapped_;
};

namespace {

// The Host the service functions forward to. Enter sets it before every call, and a destructor
// clears it only if it still names that host.
Host* active = nullptr;

// Only forwards to the active host, so it must be reached only during a call made through Enter.
extern "C" STANDIN_CALLBACK void ServeCdecl(std::int32_t selector, void* request) { active->Serve(selector, request); }

#if defined(__i386__)
extern "C" STANDIN_CALLBACK_STDCALL void ServeStdcall(std::int32_t selector, void* request) {
  active->Serve(selector, request);
}
#endif

// Returns the stdcall forwarder only on 32-bit x86 and only when asked for it; every other case,
// including Stdcall on other targets, gets the C-convention forwarder.
ServiceFunction ServiceFor(CallbackKind kind) {
#if defined(__i386__)
  if (kind == CallbackKind::Stdcall) return reinterpret_cast<ServiceFunction>(&ServeStdcall);
#else
  (void)kind;
#endif
  return &ServeCdecl;
}

// Copies text into a plug-in buffer. Whole: every byte and the NUL, as a host
// must that is not told the buffer's size. Cut: at most 255 bytes and the
// NUL, UTF-8 cut only between characters.
std::int16_t ToPluginBuffer(char* destination, const std::string& text, bool utf8, TextDelivery delivery) {
  std::size_t n = text.size();
  // Cut caps the copy at 255 bytes; for UTF-8 it then steps back over continuation bytes at the
  // cut point so no character is split. Example: a 2-byte character at bytes 254–255 of a longer
  // text puts a continuation byte at index 255, so n falls to 254 and the NUL goes at 254.
  if (delivery == TextDelivery::Cut) {
    n = std::min(n, kPluginTextSize - 1);
    if (utf8)
      while (n < text.size() && n > 0 && (static_cast<std::uint8_t>(text[n]) & 0xC0) == 0x80) --n;
  }
  std::memcpy(destination, text.data(), n);
  destination[n] = '\0';
  // Any copy shorter than the text reports kCutShort; Whole delivery never shortens, so it always
  // returns kOk.
  return n < text.size() ? kCutShort : kOk;
}

// Copies the bytes out, so the block's fields need no particular alignment.
template <typename T>
T Field(const void* block, std::size_t offset) {
  T value;
  std::memcpy(&value, static_cast<const std::uint8_t*>(block) + offset, sizeof value);
  return value;
}

template <typename T>
void SetField(void* block, std::size_t offset, T value) {
  std::memcpy(static_cast<std::uint8_t*>(block) + offset, &value, sizeof value);
}

}  // namespace

// Real is 8 bytes, Int32 is 4, and every other kind, Int16 included, is 2.
std::size_t ScalarSize(Kind kind) { return kind == Kind::Real ? 8 : kind == Kind::Int32 ? 4 : 2; }

void ToHostText(HostText& out, const std::string& utf8) {
  std::u16string units = Utf8ToUtf16(utf8);
  // Text longer than kHostTextCapacity code units keeps only that many units.
  out.length = static_cast<std::uint32_t>(std::min<std::size_t>(units.size(), kHostTextCapacity));
  std::copy_n(units.data(), out.length, out.units);
}

std::string FromHostText(const HostText& text) {
  // Clamps the stored count to the capacity, so an oversized length written by a plug-in keeps the
  // read inside units.
  return Utf16ToUtf8(std::u16string_view(text.units, std::min(text.length, kHostTextCapacity)));
}

// Allocates every guarded region up front and keeps each in pages_ for the destructor. There is
// one text-sized page per parameter, one for the parameter array, one whose tail is the result
// slot, one for result storage, and one with no access at all for the data pointer. The
// initialisation block sits flush against its own guard. PrepareResult(Kind::None) leaves the slot
// filled before any call.
Host::Host(zentrik::EntryPoint entry, CallbackKind callback) : entry_(entry), service_(ServiceFor(callback)) {
  auto page = [this](std::size_t size, bool accessible = true) {
    pages_.push_back(new GuardedPage(size, accessible));
    return pages_.back();
  };
  for (auto& p : params_) p = page(sizeof(HostText));
  paramArray_ = page(3 * sizeof(void*));
  slot_ = reinterpret_cast<standin::ResultSlot*>(page(sizeof(standin::ResultSlot))->Place(sizeof(standin::ResultSlot)));
  resultStorage_ = page(sizeof(HostText));
  noAccess_ = page(1, false);
  initBlock_ = page(p::kInitBlockSize)->Place(p::kInitBlockSize);
  PrepareResult(Kind::None);
}

Host::~Host() {
  if (active == this) active = nullptr;
  for (GuardedPage* p : pages_) delete p;
}

// Fills the block with a fill byte so the fields the host never sets are not zero, then stores the
// service function's address and calls. The reply field is read from the block after the call.
std::int32_t Host::Initialise(std::int32_t selector) {
  std::memset(initBlock_, 0x5C, p::kInitBlockSize);
  SetField(initBlock_, p::kInitServiceOffset, service_);
  Enter(selector, initBlock_);
  return Field<std::int32_t>(initBlock_, p::kInitReplyOffset);
}

// Sets active before calling so that service requests made during the call reach this host.
// callProblems_ accumulates across calls, while lastCall_ holds only the latest check.
void Host::Enter(std::int32_t selector, void* parameters) {
  active = this;
  lastCall_ = CallEntry(entry_, selector, parameters, Data(), &ResultSlot());
  ++callCount_;
  if (std::string problem = lastCall_.Problem(); !problem.empty())
    callProblems_.push_back("selector " + std::to_string(selector) + "; " + problem);
}

// Lays out at most three arguments and ignores any beyond that. Each one is placed flush against
// its own guard. The array of their addresses, sized to the count, is then placed flush against
// the array's guard, so reading one address past the count faults.
void Host::SetArgs(const std::vector<Arg>& args) {
  for (std::size_t i = 0; i < args.size() && i < 3; ++i) {
    const Arg& arg = args[i];
    std::uint8_t* at;
    if (arg.kind == Kind::Text) {
      // Host text keeps its count's 4-byte alignment, so it may end up to 2 bytes before the guard.
      auto text = std::make_unique<HostText>();
      ToHostText(*text, arg.text);
      // Only the count and the used units are copied, rounded up to 4 bytes. Example: 3 units give
      // size 4 + 6 = 10, placed 12 bytes before the guard, which leaves 2 unused bytes after the
      // text.
      std::size_t size = offsetof(HostText, units) + 2 * std::size_t{text->length};
      at = params_[i]->Place((size + 3) / 4 * 4);
      std::memcpy(at, text.get(), size);
    } else {
      at = params_[i]->Place(ScalarSize(arg.kind));
      std::memcpy(at, &arg.value, ScalarSize(arg.kind));  // little-endian: the low bytes of the value
    }
    paramData_[i] = at;
  }
  std::size_t count = std::min<std::size_t>(args.size(), 3);
  paramAddresses_ = reinterpret_cast<void**>(paramArray_->Place(count * sizeof(void*)));
  std::copy_n(paramData_, count, paramAddresses_);
}

std::uint8_t* Host::ParameterBytes(int i) { return static_cast<std::uint8_t*>(paramData_[i]); }

std::uint8_t* Host::ResultStorage() { return static_cast<std::uint8_t*>(ResultSlot().storage); }

// Fills the whole slot with a fill byte, so an integer result the plug-in never wrote shows. For
// Real and Text the slot is instead pointed at storage flush against its guard, and that storage
// is filled the same way.
void Host::PrepareResult(Kind result) {
  standin::ResultSlot& slot = ResultSlot();
  std::memset(&slot, 0xA5, sizeof slot);
  if (result == Kind::Real || result == Kind::Text) {
    std::size_t size = result == Kind::Real ? 8 : sizeof(HostText);
    slot.storage = resultStorage_->Place(size);
    std::memset(slot.storage, 0xA5, size);
  }
}

void* Host::Data() { return noAccess_->Begin(); }

// Takes effect only when called after PrepareResult, which overwrites the slot; parameter i must
// have been laid out by SetArgs.
void Host::ShareResultWithParameter(int i) { ResultSlot().storage = paramData_[i]; }

void Host::Invoke(std::int32_t selector) { Enter(selector, paramAddresses_); }

// Real and Text are read through the address held in the slot, so the slot must still hold what
// PrepareResult or ShareResultWithParameter put there. Int16 gets the full 32-bit slot.
Value Host::ReadResult(Kind result) const {
  Value v;
  v.kind = result;
  const standin::ResultSlot& slot = *slot_;
  switch (result) {
    case Kind::Real: std::memcpy(&v.real, slot.storage, 8); break;
    case Kind::Int16:
    case Kind::Int32: v.integer = slot.integer; break;
    case Kind::Text: v.text = FromHostText(*static_cast<const HostText*>(slot.storage)); break;
    case Kind::None: break;
  }
  return v;
}

Value Host::Call(std::int32_t selector, const std::vector<Arg>& args, Kind result) {
  SetArgs(args);
  PrepareResult(result);
  Invoke(selector);
  return ReadResult(result);
}

// Records every request, whatever its selector, before answering it. The cases are tried in order:
// unknown selector, forced failure, host text to plug-in, plug-in text to host, then unsupported.
// The error field as found on entry is kept in the record.
void Host::Serve(std::int32_t selector, void* request) {
  const auto errorOnEntry = Field<std::int16_t>(request, p::kErrorOffset);
  const auto form = Field<std::int32_t>(request, p::kFormOffset);
  const auto charset = Field<std::int32_t>(request, p::kCharsetOffset);
  Request& seen = requests_.emplace_back(Request{selector, form, charset, errorOnEntry, kOk});
  std::int16_t error = kOk;
  if (selector != p::kTextConversion) {
    error = kUnknownService;
  } else if (fault_ == ServiceFault::Fail) {
    error = kFailed;
  } else if (form == p::kFormHostToTerminated && (charset == p::kCharset1To1 || charset == p::kCharset1To0)) {
    // Host text to the plug-in's NUL-terminated text, Unicode as UTF-8 or Windows-1252.
    const auto& text = *Field<const HostText*>(request, p::kSourceOffset);
    std::u16string_view units(text.units, std::min(text.length, kHostTextCapacity));
    bool utf8 = charset == p::kCharset1To1;
    error = ToPluginBuffer(Field<char*>(request, p::kDestinationOffset),
                           utf8 ? Utf16ToUtf8(units) : Utf16ToCp1252(units), utf8, delivery_);
  } else if (form == p::kFormTerminatedToHost && (charset == p::kCharset1To1 || charset == p::kCharset0To1)) {
    // The plug-in's NUL-terminated text to host text; it must end within 256 bytes.
    const char* source = Field<const char*>(request, p::kSourceOffset);
    auto* out = Field<HostText*>(request, p::kDestinationOffset);
    // Searches only the first 256 bytes. Without a NUL the text is taken as empty: out->length is
    // still written, as 0, and kUnterminated is returned.
    const void* nul = std::memchr(source, '\0', kPluginTextSize);
    std::string_view bytes(source, nul ? static_cast<const char*>(nul) - source : 0);
    std::u16string units = charset == p::kCharset1To1 ? Utf8ToUtf16(bytes) : Cp1252ToUtf16(bytes);
    out->length = static_cast<std::uint32_t>(units.size());
    std::copy(units.begin(), units.end(), out->units);
    error = nul ? kOk : kUnterminated;
  } else {
    error = kUnsupported;
  }
  // KeepErrorField leaves the field untouched only when the conversion succeeded; every error is
  // always written.
  if (error != kOk || fault_ != ServiceFault::KeepErrorField) SetField(request, p::kErrorOffset, error);
  seen.errorReturned = error;
}

namespace {

// An integer stored in `bytes` bytes: its value, then its bit pattern.
std::ostream& ShowInteger(std::ostream& os, std::int64_t value, int bytes) {
  // Masks the bits to the stored width and prints twice that many hex digits. Example: Int16 -1
  // shows as -1 (0xFFFF).
  std::uint64_t bits = static_cast<std::uint64_t>(value);
  if (bytes < 8) bits &= (std::uint64_t{1} << (8 * bytes)) - 1;
  char hex[24];
  std::snprintf(hex, sizeof hex, "0x%0*llX", 2 * bytes, static_cast<unsigned long long>(bits));
  return os << value << " (" << hex << ")";
}

// UTF-8 text, quoted; past 48 characters only the first 32 are shown, with the count.
std::ostream& ShowText(std::ostream& os, const std::string& text) {
  constexpr std::size_t kWhole = 48, kShown = 32;
  // Counts characters as the bytes that are not UTF-8 continuation bytes.
  std::size_t characters = std::count_if(text.begin(), text.end(), [](char c) { return (c & 0xC0) != 0x80; });
  os << '"';
  std::size_t shown = 0;
  for (char c : text) {
    // Once the text is over 48 characters, the loop stops at the lead byte of the 33rd character,
    // so exactly 32 whole characters print.
    if ((c & 0xC0) != 0x80 && characters > kWhole && shown++ == kShown) break;
    switch (c) {
      case '"': os << "\\\""; break;
      case '\\': os << "\\\\"; break;
      case '\t': os << "\\t"; break;
      case '\n': os << "\\n"; break;
      case '\r': os << "\\r"; break;
      default:
        // Other control bytes and DEL become \xHH; bytes of 0x80 and above pass through unchanged,
        // which keeps UTF-8 sequences intact.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned char>(c));
          os << escaped;
        } else {
          os << c;
        }
    }
  }
  if (characters > kWhole) return os << "...\" (" << characters << " characters)";
  return os << '"';
}

}  // namespace

std::ostream& operator<<(std::ostream& os, const Arg& a) {
  switch (a.kind) {
    // A Real is shown as its stored 64-bit pattern read as a signed integer, not as a
    // floating-point value.
    case Kind::Real: return ShowInteger(os, static_cast<std::int64_t>(a.value), 8);
    case Kind::Int32: return ShowInteger(os, static_cast<std::int32_t>(a.value), 4);
    case Kind::Int16: return ShowInteger(os, static_cast<std::int16_t>(a.value), 2);
    case Kind::Text: return ShowText(os, a.text);
    case Kind::None: break;
  }
  return os << "nothing";
}

// An Integer result is the whole 32-bit result slot, upper half included.
std::ostream& operator<<(std::ostream& os, const Value& v) {
  switch (v.kind) {
    case Kind::Real: return ShowInteger(os, static_cast<std::int64_t>(v.real), 8);
    case Kind::Int32:
    case Kind::Int16: return ShowInteger(os, v.integer, 4);
    case Kind::Text: return ShowText(os, v.text);
    case Kind::None: break;
  }
  return os << "no result";
}

std::ostream& operator<<(std::ostream& os, CallbackKind kind) {
  return os << (kind == CallbackKind::Cdecl ? "C-convention service function"
                                            : "service function that removes its arguments");
}

std::string ShowCall(const std::string& command, const std::vector<Arg>& args) {
  std::ostringstream os;
  os << command << "(";
  for (std::size_t i = 0; i < args.size(); ++i) os << (i ? ", " : "") << args[i];
  os << ")";
  return os.str();
}

}  // namespace standin
