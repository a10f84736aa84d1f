// The block reader, written once over a vector type and included once per instruction set
// (see byte_array_blocks.cpp), so that each copy is compiled for its own target. `Lanes`
// supplies the operations; the tables are in byte_array_blocks.cpp.

template <class Lanes>
typename Lanes::Vector digits(typename Lanes::Vector bytes, typename Lanes::Vector zero_char,
                              typename Lanes::Vector nine, typename Lanes::Vector& offsets) {
    offsets = Lanes::sub(bytes, zero_char);
    return Lanes::eq(Lanes::min(offsets, nine), offsets);
}

// With `keep_values` unset nothing is written and `out` may be null: the run is only found.
template <class Lanes, bool keep_values>
BlockRun read_blocks(const char* p, const char* end, std::uint8_t* out) {
    using V = typename Lanes::Vector;
    const V ones = Lanes::splat(static_cast<char>(0xFF));
    const V nothing = Lanes::splat(0);
    const V zero_char = Lanes::splat('0');
    const V nine = Lanes::splat(9);
    const V comma_char = Lanes::splat(',');
    const V spaces = Lanes::table(space_table.data());
    const V tens_of = Lanes::table(tens_table.data());
    const V hundreds_of = Lanes::table(hundreds_table.data());
    const V limit_of = Lanes::table(below_hundred_limit_table.data());

    const char* at = p;
    for (; static_cast<std::size_t>(end - at) >= Lanes::width; at += Lanes::width) {
        // Lane i looks at byte i and the three before it: x1 is the digit just before byte i,
        // x2 the one before that, and so on; d0..d3 say which of them are digits.
        V x0, x1, x2, x3;
        const V here = Lanes::load(at);
        const V d0 = digits<Lanes>(here, zero_char, nine, x0);
        const V d1 = digits<Lanes>(Lanes::load(at - 1), zero_char, nine, x1);
        const V d2 = digits<Lanes>(Lanes::load(at - 2), zero_char, nine, x2);
        const V d3 = digits<Lanes>(Lanes::load(at - 3), zero_char, nine, x3);
        const V comma = Lanes::eq(here, comma_char);
        const V space = Lanes::eq(Lanes::lookup(spaces, here), here);

        // At a comma, the element it ends: one digit (x1), two (d2) or three (d2 and d3). It
        // is above 255 when its last two digits are above the limit its hundreds allow.
        const V d23 = Lanes::both(d2, d3);
        const V hundreds = Lanes::both(x3, d23);
        const V below_hundred = Lanes::add(Lanes::lookup(tens_of, Lanes::both(x2, d2)), x1);
        const V value = Lanes::add(Lanes::lookup(hundreds_of, hundreds), below_hundred);
        const V over = Lanes::greater(below_hundred, Lanes::lookup(limit_of, hundreds));

        // A block is read when every byte is a digit, a comma or white space; no run of digits
        // is longer than three or starts with a 0 that another digit follows; white space
        // never follows a digit; and every comma ends an element, which is at most 255.
        const V known = Lanes::either(d0, Lanes::either(comma, space));
        const V four_digits = Lanes::both(Lanes::both(d0, d1), d23);
        const V leading_zero = Lanes::but_not(d2, Lanes::both(d0, Lanes::eq(x1, nothing)));
        const V wrong = Lanes::either(
            Lanes::either(Lanes::but_not(known, ones), Lanes::either(four_digits, leading_zero)),
            Lanes::either(Lanes::either(Lanes::but_not(d1, comma), Lanes::both(comma, over)),
                          Lanes::both(space, d1)));
        if (Lanes::bits(wrong) != 0) {
            break;
        }
        if constexpr (keep_values) {
            out = Lanes::pack(value, Lanes::bits(comma), out);
        }
    }
    // The elements read end at the last comma before `at`; all bytes before it are digits,
    // commas and white space.
    const char* resume = at;
    while (resume != p && resume[-1] != ',') {
        --resume;
    }
    const char* checked_to =
        static_cast<std::size_t>(end - at) >= Lanes::width ? at + Lanes::width : end;
    return BlockRun{resume, out, checked_to};
}
