"""What the unsigned 64-bit division helpers must compute, and how a path of
one of them is proven to compute it.

A helper takes n and d (d not 0) and returns, in edx:eax, the quotient q or
the remainder r of n by d. The statements are the definition of division
itself, over wide enough bit-vectors that nothing wraps:

    quotient:   q·d <= n < q·d + d
    remainder:  r < d, and q·d + r = n for some q

A bit-level solver cannot reason about the products in these statements and
in the helper's own `mul` and `div` instructions, so each path is proven with
the products abstracted: every product x·y of two values of up to 64 bits
becomes `PRODUCT(x, y)` (128 bits, where no product wraps), an uninterpreted
function that the query knows only through instances of the identities below.
Every instance is true of the real product, so the abstracted query allows
every behaviour of the real one: when it has no solution, neither has the
real one. What is left is adders, comparisons and wiring, which the solver
decides at once.

The identities, for naturals x, y below 2^64 (each proven over the integers by
`identities_hold` before any proof relies on it):

    split:  x·y = (x·y_hi)·2^32 + x·y_lo     (y = y_hi·2^32 + y_lo)
    scale:  x·(y·2^c) = (x·y)·2^c
    step:   (x - 1)·y + y = x·y                (x >= 1)
    bounds: y >= k  =>  x·y >= x·k,  y <= k  =>  x·y <= x·k,  0·y = 0
"""
import z3

WIDE = 128
PRODUCT = z3.Function("product", z3.BitVecSort(WIDE), z3.BitVecSort(WIDE), z3.BitVecSort(WIDE))


def wide(x):
    return z3.simplify(z3.ZeroExt(WIDE - x.size(), x))


def product(x, y):
    """The real product of two values of up to 64 bits, in 128 bits."""
    return wide(x) * wide(y)


def quotient_holds(n, d, q):
    p, wn = product(q, d), wide(n)
    return z3.And(z3.ULE(p, wn), z3.ULT(wn - p, wide(d)))


def remainder_holds(n, d, r, witnesses):
    """r is n's remainder by d, shown by one of the witnesses as quotient."""
    return z3.And(z3.ULT(r, d), z3.Or([product(w, d) + wide(r) == wide(n) for w in witnesses]))


def identities_hold():
    """The identities the abstraction relies on, over the integers, one
    question each. The bounds follow from distributing x over k + e and
    x·e >= 0 (y = k + e when y >= k, k = y + e when y <= k)."""
    x, y, yh, yl, k, e, p = z3.Ints("x y yh yl k e p")
    claims = [x * (yh * 2 ** 32 + yl) == (x * yh) * 2 ** 32 + x * yl,
              x * (y * p) == (x * y) * p,
              (x - 1) * y + y == x * y,
              x * (k + e) == x * k + x * e,
              z3.Implies(z3.And(x >= 0, e >= 0), x * e >= 0),
              0 * y == 0]
    for claim in claims:
        s = z3.Tactic("qfnra-nlsat").solver()
        s.add(z3.Not(claim))
        if s.check() != z3.unsat:
            return False
    return True


# ----- the abstraction -----

def _inner(e):
    """A zero-extended value's own bits: (value, width)."""
    e = z3.simplify(e)
    if z3.is_app_of(e, z3.Z3_OP_ZERO_EXT):
        return e.arg(0)
    if z3.is_app_of(e, z3.Z3_OP_CONCAT) and z3.is_bv_value(e.arg(0)) and e.arg(0).as_long() == 0:
        rest = [e.arg(k) for k in range(1, e.num_args())]
        return _inner(rest[0] if len(rest) == 1 else z3.Concat(*rest))
    return e


def _product_term(x, y):
    a, b = sorted((wide(x), wide(y)), key=lambda t: t.get_id())
    return PRODUCT(a, b)


def abstract(exprs):
    """The expressions with every product of two values of up to 64 bits
    (neither a constant) replaced by PRODUCT, cut to the product's width."""
    pairs = {}
    for e in subterms(exprs):
        if not z3.is_app_of(e, z3.Z3_OP_BMUL):
            continue
        # The solver's simplifier joins constant factors into the product.
        factors = [_inner(a) for a in e.children() if not z3.is_bv_value(a)]
        if len(factors) == 2 and all(f.size() <= 64 for f in factors):
            p = _product_term(*factors)
            p = p if e.size() == WIDE else z3.Extract(e.size() - 1, 0, p)
            for a in e.children():
                if z3.is_bv_value(a):
                    p = p * a
            pairs[e.get_id()] = (e, p)
    return [z3.substitute(e, *pairs.values()) if pairs else e for e in exprs]


def subterms(exprs):
    """Every distinct term in the expressions, once each."""
    seen, work = set(), list(exprs)
    while work:
        e = work.pop()
        if e.get_id() in seen or not z3.is_app(e):
            continue
        seen.add(e.get_id())
        work.extend(e.children())
        yield e


def _products(exprs):
    return [e for e in subterms(exprs) if e.decl().eq(PRODUCT)]


def _width(t):
    """How many low bits of a 128-bit argument may be non-zero."""
    return _inner(t).size() if _inner(t).size() < WIDE else WIDE


def hints(query, quotients, d, shift):
    """Instances of the identities for the products in the abstracted query:
    each product split down to 32-bit words and the word products bounded;
    each quotient's product with d stepped down by one and, when the path
    shifts the divisor left by `shift` to normalise it, scaled by that shift."""
    facts, split = [], _products(query)
    dw = wide(d)
    for q in quotients:
        qw = wide(q)
        facts.append(z3.Implies(q != 0, _product_term(wide(q - 1), dw) + dw == _product_term(qw, dw)))
        split.append(_product_term(qw, dw))
        if shift:
            scaled = z3.simplify(dw << shift)
            facts.append(z3.Implies(z3.ULT(dw, 2 ** (64 - shift)),
                                    _product_term(qw, scaled) == _product_term(qw, dw) << shift))
            split.append(_product_term(qw, scaled))
    done = set()
    while split:
        p = split.pop()
        if p.get_id() in done:
            continue
        done.add(p.get_id())
        x, y = p.arg(0), p.arg(1)
        if _width(x) < _width(y):
            x, y = y, x
        if _width(x) > 32:
            hi, lo = _product_term(wide(z3.Extract(63, 32, x)), y), _product_term(wide(z3.Extract(31, 0, x)), y)
            facts.append(z3.Implies(z3.ULT(x, 2 ** 64), p == (hi << 32) + lo))
            split += [hi, lo]
            continue
        facts.append(z3.ULT(p, 2 ** 64))
        for a, b in ((x, y), (y, x)):
            facts += [z3.Implies(b == 0, p == 0), z3.ULE(p, (a << 32) - a),
                      z3.Implies(z3.UGE(b, 2 ** 31), z3.UGE(p, a << 31))]
            if shift:
                facts.append(z3.Implies(z3.ULE(b, 2 ** 32 - 2 ** shift), z3.ULE(p, (a << 32) - (a << shift))))
    return facts


# ----- the remainder of normalised operands -----

def normalised_remainder(n, d, r, q, rem, shift):
    """What shows r to be n's remainder by d on a path that normalises both
    by `shift` (n·2^shift = (N2:N1)·2^32 + N0, d·2^shift = D1·2^32 + D0),
    divides N2:N1 by D1 with one `div` (quotient q, remainder rem), and
    corrects that estimate by one or not. Deciding the remainder identity
    there in bits means cancelling sums of 128-bit words, which stalls a
    bit-level solver; so the path is asked only for equations that hold
    between its own values, and the identity is drawn from them over the
    integers, where the cancelling is linear arithmetic.

    Returns (bounds, cases): the bounds on the products that keep every sum
    below 2^WIDE, so that each equation means the same in bits and over the
    integers; and for each number c of corrections (0, then 1) the
    equations, the goal, both in bits, and whether the goal follows from
    the equations over the integers:

        n·2^s + q·D0 = (q·d)·2^s + rem·2^32 + N0      the `div`, shifted
        r·2^s + q·D0 = rem·2^32 + N0 + c·d·2^s         the result, unshifted
        ((q - 1)·d + d = q·d                           after a correction)
        goal: (q - c)·d + r = n
    """
    low = lambda x: wide(z3.Extract(31, 0, z3.simplify(x << shift)))
    qd, qlow, qless = (_product_term(wide(q), wide(d)), _product_term(wide(q), low(d)),
                       _product_term(wide(z3.ZeroExt(32, q - 1)), wide(d)))
    widths = {qd.get_id(): 96, qlow.get_id(): 64, qless.get_id(): 96}
    bounds = [z3.ULT(p, 2 ** widths[p.get_id()]) for p in (qd, qlow, qless)]
    n, d, r, rem, nlow = wide(n), wide(d), wide(r), wide(rem), low(n)
    for x in (n, d, r, rem, nlow):
        widths[x.get_id()] = _width(x)
    s = 2 ** shift
    divided = ([(s, n), (1, qlow)], [(s, qd), (2 ** 32, rem), (1, nlow)])
    cases = []
    for c, product in ((0, qd), (1, qless)):
        result = ([(s, r), (1, qlow)], [(2 ** 32, rem), (1, nlow)] + [(s, d)] * c)
        stepped = [([(1, qless), (1, d)], [(1, qd)])] * c
        cases.append(([divided, result] + stepped, ([(1, product), (1, r)], [(1, n)])))
    return bounds, [([_bits(e, widths) for e in equations], _bits(goal, widths), _follows(equations, goal, widths))
                    for equations, goal in cases]


def _bits(equation, widths):
    """An equation of sums as bit-vectors, which cannot wrap."""
    sides = []
    for terms in equation:
        if sum(c * 2 ** widths[a.get_id()] for c, a in terms) > 2 ** WIDE:
            raise ValueError("a sum of the normalised remainder's equations could wrap")
        sides.append(z3.Sum([c * a for c, a in terms]) if len(terms) > 1 else terms[0][0] * terms[0][1])
    return sides[0] == sides[1]


def _follows(equations, goal, widths):
    """Whether the goal follows from the equations over the integers, each
    value between 0 and its bound."""
    values = {}

    def side(terms):
        total = 0
        for c, a in terms:
            if a.get_id() not in values:
                values[a.get_id()] = z3.Int(f"v{len(values)}")
            total = total + c * values[a.get_id()]
        return total

    claims = [side(lhs) == side(rhs) for lhs, rhs in equations]
    wanted = side(goal[0]) == side(goal[1])
    s = z3.Solver()
    s.add(claims + [z3.Not(wanted)])
    for a, v in values.items():
        s.add(v >= 0, v < 2 ** widths[a])
    return s.check() == z3.unsat
