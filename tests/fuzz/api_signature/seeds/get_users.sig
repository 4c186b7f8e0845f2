GET
~~~
/api/v1/Users?name=alice%40contoso.com
~~~

~~~
1796983230
~~~
0123456789abcdefghijkl
~~~

~~~
