// The stand-in host: owns every byte the plug-in reads or writes during a call,
// serves the text-conversion service and records each request it receives.
//
// Every value the host hands over sits flush against an inaccessible page, so
// a plug-in that reads or writes past the end of a parameter, of the
// parameter array or of the result storage faults at once. See
// docs/standin-host.md for its text form, character sets and error codes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "command_table.h"
#include "plugin_abi.h"
#include "protocol.h"

// A host service function may be entered with only 4-byte stack alignment.
#if defined(__i386__)
#define STANDIN_CALLBACK __attribute__((force_align_arg_pointer))
#define STANDIN_CALLBACK_STDCALL __attribute__((stdcall, force_align_arg_pointer))
#else
#define STANDIN_CALLBACK
#endif

namespace standin {

using zentrik::Kind;

// The host's own text form: a count of UTF-16 code units, then the units.
// It holds more than a plug-in's text reserve, so that over-long text can reach one.
constexpr std::uint32_t kHostTextCapacity = 8192;
struct HostText {
  std::uint32_t length;
  char16_t units[kHostTextCapacity];
};

// Error codes of the text-conversion service.
enum ServiceError : std::int16_t {
  kOk = 0,
  kUnsupported = -1,     // a form or character-set code this host does not serve
  kCutShort = -2,        // the text did not fit the plug-in's 256-byte buffer and was cut
  kUnterminated = -3,    // plug-in text without a NUL within 256 bytes
  kTooLong = -4,         // more text than host text can hold
  kUnknownService = -5,  // a service selector this host does not serve
  kFailed = -6,          // a conversion the host failed on purpose (ServiceFault::Fail)
};

// A plug-in's text buffer as the host's cutting delivery knows it: 255
// characters and the NUL.
constexpr std::size_t kPluginTextSize = 256;

// How text reaches a plug-in's buffer. The request carries no size, so a real
// host writes the whole text and its NUL, however long; this host can also
// cut it to the plug-in's 255 characters and report kCutShort.
enum class TextDelivery { Cut, Whole };

// Ways a real host can be unkind to a plug-in's service requests.
enum class ServiceFault {
  None,
  Fail,            // every conversion fails: nothing written, error kFailed
  KeepErrorField,  // a conversion that succeeds leaves the error field as it found it
};

// The host's result slot: integers of up to 32 bits live in it; for 8-byte
// and text results it holds the address of the host's storage.
union ResultSlot {
  std::int32_t integer;
  void* storage;
};

// The host's service function: a service selector and a request block's address.
using ServiceFunction = void (*)(std::int32_t selector, void* request);

// What the host saw of the plug-in's manners during a call. On 32-bit x86
// the entry point must remove exactly its 16 bytes of arguments, keep ebx,
// esi, edi and ebp, leave the direction flag clear and, where the host calls
// on a stack of its own, leave every byte above its arguments as it found it.
struct CallCheck {
  bool checked = false;  // false where the build cannot check (64-bit)
  int bytesRemoved = 16;
  std::uint32_t registersBefore[4] = {}, registersAfter[4] = {};  // ebx, esi, edi, ebp
  bool directionFlagSet = false;
  bool callerStackKept = true;
  std::string Problem() const;  // empty when every check passed; otherwise each fault, "; " between them
};

struct Request {
  std::int32_t selector;
  std::int32_t form;
  std::int32_t charset;
  std::int16_t errorOnEntry;
  std::int16_t errorReturned;
};

// How the host's service function treats its arguments: the C convention, or
// (on 32-bit x86) removing its own two arguments as the Windows convention does.
enum class CallbackKind { Cdecl, Stdcall };

// A parameter as the host lays it out.
struct Arg {
  Kind kind;
  std::uint64_t value;  // a Real's bit pattern, or the integer
  std::string text;     // UTF-8
};
inline Arg Real(std::int64_t v) { return {Kind::Real, static_cast<std::uint64_t>(v), {}}; }
inline Arg RealBits(std::uint64_t bits) { return {Kind::Real, bits, {}}; }
inline Arg Int16(std::int16_t v) { return {Kind::Int16, static_cast<std::uint64_t>(v), {}}; }
inline Arg Int32(std::int32_t v) { return {Kind::Int32, static_cast<std::uint64_t>(v), {}}; }
inline Arg Text(std::string s) { return {Kind::Text, 0, std::move(s)}; }

// One sample value of each kind, for tests that need some arguments of the
// right kinds. The Real for parameter i (0-based) is real + i * realStep.
struct Samples {
  std::string text;
  std::int16_t int16;
  std::int32_t int32;
  std::uint64_t real;
  std::uint64_t realStep = 0;
};
inline Arg SampleArg(Kind kind, int i, const Samples& s) {
  switch (kind) {
    case Kind::Text: return Text(s.text);
    case Kind::Int16: return Int16(s.int16);
    case Kind::Int32: return Int32(s.int32);
    default: return RealBits(s.real + static_cast<std::uint64_t>(i) * s.realStep);
  }
}
inline std::vector<Arg> SampleArgs(const zentrik::CommandInfo& command, const Samples& s) {
  std::vector<Arg> args;
  for (int i = 0; i < command.ParameterCount(); ++i) args.push_back(SampleArg(command.parameters[i], i, s));
  return args;
}

// A result as the host reads it back.
struct Value {
  Kind kind = Kind::None;
  std::uint64_t real = 0;    // Kind::Real
  std::int32_t integer = 0;  // Kind::Int16 and Kind::Int32: the whole result slot
  std::string text;          // Kind::Text, UTF-8
  bool operator==(const Value&) const = default;
};

// Parameters, results and calls as a person reads them in a failure message:
// an integer in decimal and as its bit pattern in hex, at the width the host
// stores it; text quoted, control characters escaped, a long text shortened
// and counted. Here beside the types, so that googletest finds them
// (argument-dependent lookup) in every suite.
std::ostream& operator<<(std::ostream& os, const Arg& a);
std::ostream& operator<<(std::ostream& os, const Value& v);
std::string ShowCall(const std::string& command, const std::vector<Arg>& args);  // Add64(1 (0x…), 2 (0x…))
std::ostream& operator<<(std::ostream& os, CallbackKind kind);

class GuardedPage;

class Host {
 public:
  explicit Host(zentrik::EntryPoint entry, CallbackKind callback = CallbackKind::Cdecl);
  ~Host();
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  // Sends an initialisation selector; returns the reply found at the block's reply field.
  std::int32_t Initialise(std::int32_t selector = protocol::kInitSelector);
  // The initialisation block's bytes as they were after the last Initialise.
  const std::uint8_t* LastInitBlock() const { return initBlock_; }
  ServiceFunction Service() const { return service_; }

  void SetTextDelivery(TextDelivery delivery) { delivery_ = delivery; }
  void SetServiceFault(ServiceFault fault) { fault_ = fault; }

  // Lays the arguments out, prepares the result slot for the kind, calls the
  // selector and reads the result back.
  Value Call(std::int32_t selector, const std::vector<Arg>& args, Kind result);
  Value Call(const zentrik::CommandInfo& command, const std::vector<Arg>& args) {
    return Call(command.selector, args, command.result);
  }

  // The same in steps, for tests that look between them.
  void SetArgs(const std::vector<Arg>& args);
  void PrepareResult(Kind result);
  void Invoke(std::int32_t selector);
  Value ReadResult(Kind result) const;

  // Raw storage: the bytes of parameter i (0-based) and of the result storage.
  std::uint8_t* ParameterBytes(int i);
  std::uint8_t* ResultStorage();
  standin::ResultSlot& ResultSlot() { return *slot_; }
  void* ParameterArray() { return paramAddresses_; }
  void* Data();  // the data address passed on every call: no access at all
  // Points the result slot at parameter i's storage, so the result overwrites an operand.
  void ShareResultWithParameter(int i);

  const std::vector<Request>& Requests() const { return requests_; }
  void ClearRequests() { requests_.clear(); }
  // The latest call's check; and every call so far, with the problems found,
  // each named by its selector.
  const CallCheck& LastCallCheck() const { return lastCall_; }
  long CallCount() const { return callCount_; }
  const std::vector<std::string>& CallProblems() const { return callProblems_; }

  // Serves one service request; called through the host's service function.
  void Serve(std::int32_t selector, void* request);

 private:
  void Enter(std::int32_t selector, void* parameters);

  zentrik::EntryPoint entry_;
  ServiceFunction service_;
  TextDelivery delivery_ = TextDelivery::Cut;
  ServiceFault fault_ = ServiceFault::None;
  CallCheck lastCall_;
  long callCount_ = 0;
  std::vector<std::string> callProblems_;
  std::vector<GuardedPage*> pages_;
  GuardedPage* params_[3];
  GuardedPage* paramArray_;
  standin::ResultSlot* slot_;  // the result slot, flush against its guard page
  GuardedPage* resultStorage_;
  GuardedPage* noAccess_;
  std::uint8_t* initBlock_;
  void** paramAddresses_ = nullptr;
  void* paramData_[3] = {};
  std::vector<Request> requests_;
};

// Bytes of host storage for a Real, an int16 or an int32.
std::size_t ScalarSize(Kind kind);

// Text helpers shared with the tools: UTF-8 to host text and back.
void ToHostText(HostText& out, const std::string& utf8);
std::string FromHostText(const HostText& text);

}  // namespace standin
