"""What only the tests need besides the project's tools (velmor_tools):

    packages             the packages of examples/installer as the tests drive them: a row
                         per package, and PackageCase
    throwaway_authority  a certificate authority made at test time, and the
                         keys it issues
"""
