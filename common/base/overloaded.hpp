// Several lambdas as one visitor: `std::visit(Overloaded{[](A) {...}, [](B) {...}}, variant)`.
#pragma once

namespace base {

template <class... Cases>
struct Overloaded : Cases... {
  using Cases::operator()...;
};

template <class... Cases>
Overloaded(Cases...) -> Overloaded<Cases...>;

}  // namespace base
