// A program that does nothing for the seconds given (30 without an
// argument): a stand-in for a running program that tests copy under the
// names they need.
#include <chrono>
#include <cstdlib>
#include <thread>

int main(int argc, char** argv)
{
    std::this_thread::sleep_for(std::chrono::seconds(argc > 1 ? std::atoi(argv[1]) : 30));
    return 0;
}
