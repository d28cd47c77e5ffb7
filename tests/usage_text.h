// The usage as the tool prints it, with lines ending in LF.
#ifndef NODETRAWL_TESTS_USAGE_TEXT_H
#define NODETRAWL_TESTS_USAGE_TEXT_H

namespace testsupport {

// Holds the expected output that the usage test compares byte for byte with what the tool writes
// when started without arguments. The blanks before several line ends and the empty first and last
// lines are part of that output, so trimming them makes the comparison fail. Being inline, the
// array can be included from several sources without clashing at link time.
inline constexpr char kUsage[] = "\n"
                                 "nodeTrawl  V1.0-16 \n"
                                 "\n"
                                 "nodeTrawl   Field-Name  [status/nostatus] [NodeName] \n"
                                 "\n"
                                 "List all nodes that contain the particular 'is' field. \n"
                                 "Valid ovw field names that apply to nodes will work. \n"
                                 "An optional node-name to search for... can be supplied. \n"
                                 "\n"
                                 "e.g. \n"
                                 "nodeTrawl   isNode     \n"
                                 "nodeTrawl   isNode     status\n"
                                 "nodeTrawl   isNode      core \n"
                                 "nodeTrawl   isIPRouter \n"
                                 "\n"
                                 "ALL = a Field-Name keyword to list all nodes \n"
                                 "\n";

} // namespace testsupport

#endif
