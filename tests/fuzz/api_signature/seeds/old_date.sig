DELETE
~~~
http://c:1/api/v1/Users/7#frag
~~~

~~~
1796983100
~~~
short
~~~
x
~~~
