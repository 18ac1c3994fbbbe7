#ifndef ORQ_KXSRV_IMPLSLOT_H
#define ORQ_KXSRV_IMPLSLOT_H

#include <cstddef>
#include <new>
#include <utility>

namespace kxsrv {
namespace crypto {

// Where each crypto front keeps its implementation: inside the front object
// itself (no allocation per object), reached through a pointer to the
// abstract interface.
template <typename Base, size_t Size>
class ImplSlot {
public:
    ImplSlot() = default;
    ~ImplSlot() {
        if (m_impl != nullptr) {
            m_impl->~Base();
        }
    }
    ImplSlot(const ImplSlot&) = delete;
    ImplSlot& operator=(const ImplSlot&) = delete;

    template <typename Impl, typename... Args>
    void emplace(Args&&... args) {
        static_assert(sizeof(Impl) <= Size, "the implementation lives in the front");
        static_assert(alignof(Impl) <= alignof(void*), "and fits its alignment");
        m_impl = new (m_storage) Impl(std::forward<Args>(args)...);
    }

    Base* operator->() const { return m_impl; }

private:
    Base* m_impl = nullptr;
    alignas(void*) unsigned char m_storage[Size];
};

}  // namespace crypto
}  // namespace kxsrv

#endif  // ORQ_KXSRV_IMPLSLOT_H
