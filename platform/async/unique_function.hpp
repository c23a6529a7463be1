/*
 * Holds any callable that can be moved but not copied, behind one call signature. Construction
 * moves or copies the callable into a heap-allocated Impl. Calls go through the virtual Base
 * interface, so the stored type is erased. Moving the wrapper moves only the owning pointer and
 * leaves the source empty.
 */
#pragma once
// A move-only std::function: holds callables that own move-only state (coroutine resumers, moved
// message buffers). Calling an empty one is a programming error.

#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

namespace corvantis::async {

template <class Signature>
class UniqueFunction;

template <class R, class... Args>
class UniqueFunction<R(Args...)> {
 public:
  UniqueFunction() = default;
  UniqueFunction(std::nullptr_t) {}
  // The constraint keeps a UniqueFunction argument out of this constructor, so it goes to the move
  // constructor instead of being wrapped inside another heap object. It also admits only callables
  // whose result converts to R.
  template <class F,
            class = std::enable_if_t<!std::is_same_v<std::decay_t<F>, UniqueFunction> &&
                                     std::is_invocable_r_v<R, std::decay_t<F>&, Args...>>>
  UniqueFunction(F&& f) : _impl(std::make_unique<Impl<std::decay_t<F>>>(std::forward<F>(f))) {}

  UniqueFunction(UniqueFunction&&) noexcept = default;
  UniqueFunction& operator=(UniqueFunction&&) noexcept = default;
  UniqueFunction(const UniqueFunction&) = delete;
  UniqueFunction& operator=(const UniqueFunction&) = delete;

  // The arguments are taken by value and forwarded to call() as rvalues, which matches its Args&&
  // parameters.
  R operator()(Args... args) { return _impl->call(std::forward<Args>(args)...); }
  explicit operator bool() const noexcept { return static_cast<bool>(_impl); }

 private:
  struct Base {
    virtual ~Base() = default;
    virtual R call(Args&&... args) = 0;
  };
  // One Impl per stored callable type. The decayed callable is moved in when it arrives as an
  // rvalue and copied when it arrives as an lvalue.
  template <class F>
  struct Impl final : Base {
    explicit Impl(F&& f) : fn(std::move(f)) {}
    explicit Impl(const F& f) : fn(f) {}
    R call(Args&&... args) override { return std::invoke(fn, std::forward<Args>(args)...); }
    F fn;
  };
  std::unique_ptr<Base> _impl;
};

}  // namespace corvantis::async
