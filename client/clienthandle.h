#pragma once
// The owner of one client handle of the light library.

#include "client/clientlibrary.h"

#include <utility>

// Makes a handle with lumacast_init and gives it back with lumacast_destroy,
// once: when Reset is called or the owner goes, whichever comes first. Moves
// hand the handle over (the one moved from owns none); not copyable. What
// lumacast_init returned is given back as it is, a null pointer included.
class CClientHandle
{
public:
  CClientHandle() : m_handle(lumacast_init()), m_owned(true) {}
  ~CClientHandle() { Reset(); }
  CClientHandle(CClientHandle&& other) noexcept
      : m_handle(std::exchange(other.m_handle, nullptr)), m_owned(std::exchange(other.m_owned, false))
  {
  }
  CClientHandle& operator=(CClientHandle&&) = delete;
  CClientHandle(const CClientHandle&) = delete;
  CClientHandle& operator=(const CClientHandle&) = delete;

  // The handle, for the library's calls; null once given back.
  void* Get() const { return m_handle; }

  // Gives the handle back now, if it is still owned.
  void Reset()
  {
    if (m_owned)
      lumacast_destroy(m_handle);
    m_owned = false;
    m_handle = nullptr;
  }

private:
  void* m_handle;
  bool m_owned;
};
