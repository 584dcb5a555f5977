SELECT ':x', "a:b", x::int -- :c
/* :d */ FROM t WHERE y = :Ção