"""Builds the wheel sqlite-bfile from a staging folder that build_wheel.sh prepares: this
folder with LICENSE and the stripped libbfile_ext.so in sqlite_bfile/, and the version in
the environment (BFILE_VERSION)."""

import os

from setuptools import Distribution, setup
from wheel.bdist_wheel import bdist_wheel


class LibraryDistribution(Distribution):
    """The package holds a shared library, so its wheel is for one platform."""

    def has_ext_modules(self):
        return True


class PlatformWheel(bdist_wheel):
    """Tagged for any Python 3 on this platform: the library is no extension module, so
    neither the Python version nor its ABI matter."""

    def get_tag(self):
        return "py3", "none", super().get_tag()[2]


setup(version=os.environ["BFILE_VERSION"], distclass=LibraryDistribution,
      cmdclass={"bdist_wheel": PlatformWheel})
