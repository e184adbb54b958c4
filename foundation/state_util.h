#pragma once
// CStateUtil gives a business object one word of state bits; CSingleton one lazily made instance.
#include <cstdint>

class CStateUtil {
 public:
  virtual ~CStateUtil() = default;
  virtual void SetState(std::int32_t bits) { state_ = bits; }
  virtual void AddState(std::int32_t bits) { state_ |= bits; }
  virtual void RemoveState(std::int32_t bits) { state_ &= ~bits; }
  // True when every given bit is set; a mask of 0 is always true.
  virtual bool CheckState(std::int32_t bits) const { return (state_ & bits) == bits; }

 protected:
  // Plain reads and writes: each user keeps them on one thread or guards them itself.
  std::int32_t state_ = 0;
};

// Base of a class with one process-wide instance, made on first use and never released.
// No lock: every caller runs on the UI thread.
template <class T>
class CSingleton {
 public:
  static T* GetInstance() {
    if (instance_ == nullptr) instance_ = new T();
    return instance_;
  }

 private:
  static inline T* instance_ = nullptr;
};
