// Sarovel: communication objects for the test tools: a UDP channel (CLASSID_ZUUDP) and a serial
// port (CLASSID_ZUCOM). The library owns every object; an owner learns of it from the create
// notification and forgets it on its close notification.
//
// Threads: every notification runs on the library's own I/O thread (started by Startup). The
// operations of an object may be called from any thread. A notification must not wait for the
// thread that owns the window: hand the work over without blocking (a posted call).
// DetachOwner, called from the owner's destructor, waits until no notification of that owner is
// running and makes sure that none follows, so an owner is never called after it is gone.
#pragma once

#include <functional>
#include <string>

#include "WinTypes.h"

#if defined(SAROVEL_BUILDING)
#define SAROVEL_API __attribute__((visibility("default")))
#else
#define SAROVEL_API
#endif

class SAROVEL_API CZuComm {
 public:
  static constexpr UINT CLASSID_ZUUDP = 0x5544;  // "L:port" or "C:local,peer ip,peer port", ",local ip" optional
  static constexpr UINT CLASSID_ZUCOM = 0x434F;  // parameter: "COMn" or a device path

  // Kinds of the error notification.
  enum { DEVICE = 1, OPEN = 2, CLOSE = 3, READ = 4, WRITE = 5 };

  using ObjectNotify = std::function<void(CZuComm*)>;
  using ReadNotify = std::function<void(const BYTE* data, int length, CZuComm*)>;
  using WriteNotify = std::function<void(int length, CZuComm*)>;
  using ErrorNotify = std::function<void(int kind, int code, CZuComm*)>;

  // Starts the I/O thread (again after Cleanup). Nonzero when it runs.
  static int Startup();
  // Closes every object without notifications and ends the I/O thread. Nonzero.
  static int Cleanup();

  // Opens the channel or port at once (null when it cannot be opened or the parameters are not
  // understood); the create notification follows on the I/O thread.
  static CZuComm* NewObject(UINT classId, const char* parameters, void* owner, ObjectNotify onCreate);
  template <class T>
  static CZuComm* NewObject(UINT classId, const char* parameters, T* owner, void (T::*onCreate)(CZuComm*)) {
    return NewObject(classId, parameters, static_cast<void*>(owner),
                     [owner, onCreate](CZuComm* object) { (owner->*onCreate)(object); });
  }
  // Nonzero while the object exists and has not been closed.
  static int IsValidObject(CZuComm* object, int reserved);
  // Forgets every notification of every object of this owner; returns once none runs any more.
  // Called on the I/O thread (from inside a notification) it does not wait.
  static void DetachOwner(void* owner);

  void SetCloseNotify(ObjectNotify notify);
  void SetReadCompleteNotify(ReadNotify notify);
  void SetWriteCompleteNotify(WriteNotify notify);
  void SetErrorNotify(ErrorNotify notify);
  template <class T>
  void SetCloseNotify(void (T::*fn)(CZuComm*)) {
    T* owner = static_cast<T*>(Owner());
    SetCloseNotify([owner, fn](CZuComm* o) { (owner->*fn)(o); });
  }
  template <class T>
  void SetReadCompleteNotify(void (T::*fn)(const BYTE*, int, CZuComm*)) {
    T* owner = static_cast<T*>(Owner());
    SetReadCompleteNotify([owner, fn](const BYTE* d, int n, CZuComm* o) { (owner->*fn)(d, n, o); });
  }
  template <class T>
  void SetWriteCompleteNotify(void (T::*fn)(int, CZuComm*)) {
    T* owner = static_cast<T*>(Owner());
    SetWriteCompleteNotify([owner, fn](int n, CZuComm* o) { (owner->*fn)(n, o); });
  }
  template <class T>
  void SetErrorNotify(void (T::*fn)(int, int, CZuComm*)) {
    T* owner = static_cast<T*>(Owner());
    SetErrorNotify([owner, fn](int k, int c, CZuComm* o) { (owner->*fn)(k, c, o); });
  }

  // One read: the read-complete notification brings what arrived. A UDP read ends with each
  // datagram; a serial read ends once bytes have come and the line then stays quiet for
  // timeoutMs (0: with the bytes of one arrival). A read never ends without data: there is no
  // busy loop of empty reads, whatever the time-out.
  virtual int Read(int reserved, int timeoutMs, int reserved2, int reserved3);
  // Serial line settings "baud,parity,data bits,stop bits,flow" ("9600,N,8,1,N"); any baud rate.
  // UDP objects accept and ignore it. Nonzero when applied.
  virtual int Configure(const char* settings);
  // Nonzero when closed: the channel or port is released before it returns; the close
  // notification follows on the I/O thread, then the object is freed.
  virtual int Close(int reserved = 0);
  // Queues the bytes (copied); the write-complete notification reports how many went out.
  virtual int Write(const BYTE* data, int length);
  virtual int Reserved();
  // Drops what is queued and not yet written.
  virtual void StopWrite();

  void* Owner() const { return m_pOwner; }
  UINT ClassId() const { return m_nClassId; }

 protected:
  CZuComm(UINT classId, void* owner);
  virtual ~CZuComm();
  CZuComm(const CZuComm&) = delete;
  CZuComm& operator=(const CZuComm&) = delete;

 private:
  friend class CZuCommEngine;
  UINT m_nClassId;
  void* m_pOwner;
};
