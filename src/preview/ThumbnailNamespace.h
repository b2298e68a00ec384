#pragma once

#include <QHashFunctions>

#include <concepts>
#include <cstddef>
#include <memory>
#include <typeindex>
#include <typeinfo>

// Any comparable, hashable value a caller picks to name what it renders (a page identity, or a
// render key standing for a whole document and its settings). The value's type is part of the
// identity: an int 1 and a QString "1" never name the same thing. Immutable; copies share the value,
// so it is safe to pass between threads. Explicit, so that comparisons never convert other values.
class ThumbnailNamespace {
public:
    template <typename T>
        requires(!std::same_as<std::decay_t<T>, ThumbnailNamespace>) && std::equality_comparable<std::decay_t<T>>
    explicit ThumbnailNamespace(T value)
        : value_(std::make_shared<const Holder<std::decay_t<T>>>(std::move(value)))
    {
    }

    bool operator==(const ThumbnailNamespace& other) const
    {
        return value_ == other.value_ || (value_->type() == other.value_->type() && value_->equals(*other.value_));
    }

    size_t hash() const { return value_->hash(); }

    // The value when it has type T, else nullptr.
    template <typename T>
    const T* get() const
    {
        if (value_->type() != typeid(T))
            return nullptr;
        return &static_cast<const Holder<T>&>(*value_).value;
    }

private:
    struct Base {
        virtual ~Base() = default;
        virtual std::type_index type() const = 0;
        virtual bool equals(const Base& other) const = 0;
        virtual size_t hash() const = 0;
    };
    template <typename T>
    struct Holder final : Base {
        explicit Holder(T v) : value(std::move(v)) {}
        std::type_index type() const override { return typeid(T); }
        bool equals(const Base& other) const override { return value == static_cast<const Holder&>(other).value; }
        size_t hash() const override { return qHash(value, std::type_index(typeid(T)).hash_code()); }
        T value;
    };
    std::shared_ptr<const Base> value_;
};

inline size_t qHash(const ThumbnailNamespace& ns, size_t seed = 0) { return ns.hash() ^ seed; }
