#include "core/argon2id.hpp"

#include <argon2.h>
#include <sys/mman.h>

#include <cstddef>

namespace vorlane {

namespace {

constexpr std::uint32_t kPasses = 2;
constexpr std::uint32_t kMemoryKib = 19456;
constexpr std::size_t kHugePage = std::size_t{2} << 20;

std::size_t rounded_to_huge_pages(std::size_t bytes) { return (bytes + kHugePage - 1) / kHugePage * kHugePage; }

// The working memory in huge pages where the system gives them: fresh memory is faulted
// in a page at a time, and for 19 MiB in 4 KiB pages that took about as long as the
// derivation's own work. The mapping is trimmed to its aligned part, so that the
// release needs only the address and the size.
int map_working_memory(std::uint8_t** memory, std::size_t bytes) {
  const std::size_t size = rounded_to_huge_pages(bytes);
  const std::size_t mapped = size + kHugePage;
  void* raw = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return ARGON2_MEMORY_ALLOCATION_ERROR;
  auto* base = static_cast<std::uint8_t*>(raw);
  const std::size_t head = (kHugePage - reinterpret_cast<std::uintptr_t>(base) % kHugePage) % kHugePage;
  if (head > 0) ::munmap(base, head);
  if (mapped - head > size) ::munmap(base + head + size, mapped - head - size);
  (void)::madvise(base + head, size, MADV_HUGEPAGE);
  *memory = base + head;
  return ARGON2_OK;
}

void unmap_working_memory(std::uint8_t* memory, std::size_t bytes) { ::munmap(memory, rounded_to_huge_pages(bytes)); }

}  // namespace

std::expected<void, std::string> derive_argon2id_key(std::string_view password, std::span<const std::uint8_t> salt,
                                                    std::span<std::uint8_t> key) {
  argon2_context context{};
  context.out = key.data();
  context.outlen = static_cast<std::uint32_t>(key.size());
  context.pwd = reinterpret_cast<std::uint8_t*>(const_cast<char*>(password.data()));
  context.pwdlen = static_cast<std::uint32_t>(password.size());
  context.salt = const_cast<std::uint8_t*>(salt.data());
  context.saltlen = static_cast<std::uint32_t>(salt.size());
  context.t_cost = kPasses;
  context.m_cost = kMemoryKib;
  context.lanes = 1;
  context.threads = 1;
  context.version = ARGON2_VERSION_13;
  context.allocate_cbk = map_working_memory;
  context.free_cbk = unmap_working_memory;
  context.flags = ARGON2_DEFAULT_FLAGS;
  if (const int rc = argon2_ctx(&context, Argon2_id); rc != ARGON2_OK) return std::unexpected(argon2_error_message(rc));
  return {};
}

}  // namespace vorlane
