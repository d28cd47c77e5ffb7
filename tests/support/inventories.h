// Inventories that several suites load: a database's old contents and the
// new ones loaded over it, and one of any size.
#ifndef NODETRAWL_TESTS_SUPPORT_INVENTORIES_H
#define NODETRAWL_TESTS_SUPPORT_INVENTORIES_H

#include <string>

namespace testsupport {

// The new inventory's name is its secret: where a load must take nothing,
// it is never to be seen.
inline constexpr char kOld[] = "Selection Name,IP Status,isNode\nold-node,Normal,true\n";
inline constexpr char kNew[] = "Selection Name,IP Status,isNode\nnew-node-secret,Critical,true\n";

// node-1.example.net on, each Normal and a node, every third a router.
inline std::string inventory(int objects)
{
    std::string csv = "Selection Name,IP Status,isNode,isIPRouter\n";
    for (int n = 1; n <= objects; ++n)
        csv += "node-" + std::to_string(n) + ".example.net,Normal,true," +
               (n % 3 == 0 ? "true" : "false") + "\n";
    return csv;
}

} // namespace testsupport

#endif
