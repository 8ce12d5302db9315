local function g(x) return (string.gsub('a','a',g)) end pcall(g,'a')
