// A shared library that stands where the network library should be, with
// none of its functions: the tests of a start on a broken machine put it
// there under the network library's file name.
extern "C" int notTheNetworkLibrary()
{
    return 1;
}
