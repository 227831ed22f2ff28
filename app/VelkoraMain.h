// The entry point: one application, one controller, one instance per user and data folder.
#pragma once

class VelkoraMain
{
  public:
    static int main(int argc, char **argv);
};
