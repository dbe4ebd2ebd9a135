// Ownership of Win32 handles: each kind is closed by its own function when its owner
// goes, so a failed open or an early return leaves nothing open.
//
// Thread contract: like any value: one owner at a time.
#pragma once

#include <windows.h>

#include <utility>

namespace talven {

// Traits: the handle type, its "none" value and its close function.
template <typename Traits>
class TUniqueResource {
 public:
  using Handle = typename Traits::Handle;

  TUniqueResource() = default;
  explicit TUniqueResource(Handle handle) : handle_(handle) {}
  ~TUniqueResource() { Reset(); }
  TUniqueResource(TUniqueResource&& other) noexcept : handle_(other.Release()) {}
  TUniqueResource& operator=(TUniqueResource&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }
  TUniqueResource(const TUniqueResource&) = delete;
  TUniqueResource& operator=(const TUniqueResource&) = delete;

  Handle Get() const { return handle_; }
  bool Valid() const { return handle_ != Traits::None(); }
  explicit operator bool() const { return Valid(); }
  Handle Release() { return std::exchange(handle_, Traits::None()); }
  void Reset(Handle handle = Traits::None()) {
    if (handle_ != Traits::None()) Traits::Close(handle_);
    handle_ = handle;
  }

 private:
  Handle handle_ = Traits::None();
};

namespace win32_detail {
// Events and threads: their creators return null on failure.
struct TKernelHandleTraits {
  using Handle = HANDLE;
  static Handle None() { return nullptr; }
  static void Close(Handle h) { ::CloseHandle(h); }
};
// Files and devices: CreateFile returns INVALID_HANDLE_VALUE on failure.
struct TFileHandleTraits {
  using Handle = HANDLE;
  static Handle None() { return INVALID_HANDLE_VALUE; }
  static void Close(Handle h) { ::CloseHandle(h); }
};
struct TFindHandleTraits {
  using Handle = HANDLE;
  static Handle None() { return INVALID_HANDLE_VALUE; }
  static void Close(Handle h) { ::FindClose(h); }
};
struct TKeyTraits {
  using Handle = HKEY;
  static Handle None() { return nullptr; }
  static void Close(Handle h) { ::RegCloseKey(h); }
};
}  // namespace win32_detail

using TUniqueHandle = TUniqueResource<win32_detail::TKernelHandleTraits>;
using TUniqueFile = TUniqueResource<win32_detail::TFileHandleTraits>;
using TUniqueFind = TUniqueResource<win32_detail::TFindHandleTraits>;
using TUniqueKey = TUniqueResource<win32_detail::TKeyTraits>;

}  // namespace talven
