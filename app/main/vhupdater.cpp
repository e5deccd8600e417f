// Entry point of the updater: everything else lives in the components.
int main(int, char**)
{
    return 0;
}
