// What the plug-in and its host share: the entry point's signature and the
// records that cross between them. The 32-bit builds give these records the
// host's exact layouts; the native build is a test vehicle whose address
// fields are simply pointer-sized.
#pragma once
#include <cstddef>
#include <cstdint>

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "host storage is little-endian");

#if defined(_WIN32)
#define ZENTRIK_EXPORT  // exported by name through the module-definition file
#else
#define ZENTRIK_EXPORT __attribute__((visibility("default")))
#endif

#if defined(__i386__)
#define ZENTRIK_32BIT 1
// Hosts enter the plug-in with the Windows convention: the callee removes its
// arguments. They may call with only 4-byte stack alignment, which is all the
// plug-in's code needs: its 32-bit targets have no SSE, and nothing in it asks
// for more alignment, so nothing is realigned on entry.
#define ZENTRIK_ENTRY __attribute__((stdcall))
#else
#define ZENTRIK_32BIT 0
#define ZENTRIK_ENTRY
#endif

namespace zentrik {

// The host's service function: a service selector and the address of a
// request block. The plug-in calls it with the C convention.
using HostService = void (*)(std::int32_t selector, void* request);

// The host's entry call: selector, parameters address, data address, result-slot address.
using EntryPoint = void(ZENTRIK_ENTRY*)(std::int32_t, void*, void*, void*);

// The per-call record: the entry point's arguments as each command routine sees them.
struct CommandRecord {
  void** parameters;  // host array of parameter addresses; the init block for initialisation
  void* result;       // the host's result slot
  void* data;         // carried, read by no command
};

// The host's initialisation block: its service function at byte 12, our reply at byte 16.
struct InitBlock {
  std::int32_t header[3];
  HostService service;
  std::int32_t reply;
};
constexpr std::int32_t kInitReply = 0x660;
constexpr std::int32_t kInitSelector = -200;
constexpr std::int32_t kInitSelectorAlt = -1;

// The host's result slot: integers of up to 32 bits live in it; for 8-byte and
// text results it holds the address of host storage.
union ResultSlot {
  std::int32_t integer;
  void* storage;
};

// Request block for the host's text-conversion service.
constexpr std::int32_t kTextConversionService = -424;
struct TextConversionRequest {
  std::uint8_t head[270];
  std::int16_t error;    // set to 0 before the call; 0 on success
  std::int32_t form;     // 2: host form to NUL-terminated, 3: the reverse, 4: otherwise
  std::int32_t charset;  // 1: 1 to 1, 2: 1 to 0, 3: 0 to 1, 4: 0 to 0, -1: other
  const void* source;
  void* destination;
  std::uint8_t tail[404 - 288];
};

// Plug-in text: at most 255 characters count, then the NUL.
constexpr std::size_t kTextBufferSize = 256;
// The request carries no destination size, so a host converts a text
// parameter into the plug-in's storage whole. The storage is a reserve that
// holds 4,095 characters and the NUL.
constexpr std::size_t kTextReserveSize = 4096;

#if ZENTRIK_32BIT
static_assert(sizeof(void*) == 4);
static_assert(sizeof(CommandRecord) == 12 && offsetof(CommandRecord, parameters) == 0 &&
              offsetof(CommandRecord, result) == 4 && offsetof(CommandRecord, data) == 8);
static_assert(offsetof(InitBlock, service) == 12 && offsetof(InitBlock, reply) == 16);
static_assert(sizeof(ResultSlot) == 4);
// clang-format off
static_assert(offsetof(TextConversionRequest, error) == 270 &&
              offsetof(TextConversionRequest, form) == 272 &&
              offsetof(TextConversionRequest, charset) == 276 &&
              offsetof(TextConversionRequest, source) == 280 &&
              offsetof(TextConversionRequest, destination) == 284 &&
              sizeof(TextConversionRequest) == 404);
// clang-format on
#endif

}  // namespace zentrik

extern "C" ZENTRIK_EXPORT void ZENTRIK_ENTRY FourDPack(std::int32_t selector, void* parameters, void* data,
                                                       void* result);
